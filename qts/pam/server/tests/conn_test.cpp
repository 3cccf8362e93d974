// Node and group connectivity through their handlers, on a real connectivity table (its
// segments in the harness's private IPC namespace), with the capturing transport and
// client doubles: what a member reports, what the leader takes from a report, the
// reachability's error-log entries and dump files, and the group connectivity message
// sent, received, relayed once and refused when malformed. Bodies sent are read back by
// the Python reading of their layout.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <algorithm>
#include <sstream>

#include <tpsv_comm.h>
#include <tpsv_connectivity.h>
#include <tpsv_packet.h>
#include <tpsv_startup.h>
#include <tpsv_timers.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_state.h>
#include <cu_clock.h>
#include <tpsv_mem.h>
#include <cu_test_clock.h>

#include <cu_error.h>

#include "client_records.h"
#include "doubles.h"
#include "gcm_wire.h"
#include "nct_test_net.h"
#include "tpsv_test_util.h"

using nct_test::addr;

namespace {

constexpr uint32_t kInst = 0x28000100;

// A packet as the transport handed it on, to a module or to a local queue.
struct Pkt {
    int kind;
    GSid_t from_id, from_group, to_id, to_group;
    int status;
    std::vector<char> body;
};

Pkt decode_packet(const char *bytes, size_t size)
{
    packet_str p;
    memcpy(&p, bytes, std::min(size, sizeof p));
    const size_t len = p.len > 0 ? static_cast<size_t>(p.len) : 0;
    return {p.kind, p.from_id, p.from_group, p.to_id, p.to_group, p.status,
            std::vector<char>(p.message, p.message + std::min(len, size - TPSV_PACKET_HEADER_SIZE))};
}

GSid_t adapter(int node, int offset)
{
    return {addr(node, offset), kInst + static_cast<uint32_t>(node)};
}
GSid_t group_of(int leader, int offset)
{
    return {addr(leader, offset), kInst + 0x40 + static_cast<uint32_t>(offset)};
}

class Conn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(fc_init_1(FC_LOG), 0);
        setenv("FFDCPNAME", "tpsvd", 1);
        cu_set_no_error_1();
        strcpy(service_name, "tpsv");
        snprintf(RUNDIR, sizeof RUNDIR, "%s", run.path.c_str());
        nct_test::make_socket_file();
        tpsv_test_clock::set(1800000000);
        print_info_level = 1;
        tpsv_doubles::clear();
        timer_off(Tgrace_period);
        timer_off(Tnode_grace_period);
        numInvalidMesg = 0;
        for (int o = 0; o < 2; ++o) {
            send_receive_enabled[o] = 1;
            initialize_communications(o); // its local queue: packets to the own adapter
        }
        nct = new Hb_nct(nct_test::bitmap_of(nct_test::range(1, 6)), 2);
        memset(last_reachable_nodes, 0, sizeof last_reachable_nodes);
        CurAdap = 0;
        listener.drain();
    }
    void TearDown() override
    {
        delete nct;
        nct = nullptr;
        nct_update_started = 0;
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            adapter_enabled[o] = 0;
        for (ffdc_id &f : ffdc_id_array) {
            ccst_free(f.fid_ptr);
            f.fid_ptr = nullptr;
        }
        disarm(Tnodereachability);
        tpsv_test_clock::use_system();
    }
    static void disarm(timeval &t) { t = {TPSV_TIMER_OFF, 0}; }

    // This node (me) on offset o in the group of members led by leader.
    void join(int o, int me, std::vector<int> members, int leader, Hb_Group_Status status = Hb_Group_Stable)
    {
        my_node_number = static_cast<uint16_t>(me);
        server_state &s = am_group[o];
        adapter_enabled[o] = 1;
        s.myself.number = me;
        s.myself.address = addr(me, o);
        s.my_id = adapter(me, o);
        s.my_gid = group_of(leader, o);
        s.my_leader = adapter(leader, o);
        s.i_am_the_leader = me == leader;
        s.my_gstatus = status;
        clear_GSid_array(s.my_group);
        for (int n : members)
            if (n != leader)
                add_id_to_GSid_array(s.my_group, adapter(n, o));
        add_id_to_GSid_array(s.my_group, adapter(leader, o));
        disarm(s.Tnodeconnectivity);
        disarm(s.Tgroupconnectivity);
        disarm(s.Treach_grace);
        s.Tgroupconnectivity_interval = {20, 0};
        s.TcurrentGroupconnectivity_interval = {4, 0};
    }
    // This node's adapter on o is disabled, its address known.
    void disabled(int o, int me)
    {
        server_state &s = am_group[o];
        adapter_enabled[o] = 0;
        s.myself.address = addr(me, o);
        s.my_gid = group_of(me, o);
        disarm(s.Treach_grace);
    }
    Hb_aid cell(int node, int o)
    {
        Hb_aid a;
        nct->node_adapter_number_to_amg(node, o, a);
        return a;
    }
    // Every packet sent since the last call is collected into out (modules first, then
    // the local queues); the ones of a kind.
    std::vector<Pkt> sent(int kind)
    {
        auto &c = tpsv_doubles::calls();
        for (const auto &m : c.nim_send_msg)
            out.push_back(decode_packet(m.bytes.data(), m.bytes.size()));
        c.nim_send_msg.clear();
        for (int o = 0; o < 2; ++o) {
            int size = 0;
            while (packet_str *p = local_queue_take(o, &size)) {
                out.push_back(decode_packet(reinterpret_cast<const char *>(p), static_cast<size_t>(size)));
                ccst_free(p);
            }
        }
        std::vector<Pkt> v;
        for (const Pkt &p : out)
            if (p.kind == kind)
                v.push_back(p);
        return v;
    }
    std::vector<Pkt> out;
    // Removes the library's copies of dump files (named by the second).
    void drop_library_copies(const std::vector<std::string> &records)
    {
        for (const std::string &r : records)
            if (size_t at = r.find("Details File: "); at != std::string::npos)
                unlink(r.substr(at + 14, r.find(":::", at) - at - 14).c_str());
    }

    tpsvtest::TempDir run;
    nct_test::Networks nets{nct_test::range(1, 6), {0, 1}};
    ZtLogListener listener;
};

std::string json_id(const GSid_t &g)
{
    return "[" + std::to_string(g.address) + ", " + std::to_string(g.instance) + "]";
}

// ---- what a member reports -----------------------------------------------------------

TEST_F(Conn, WhatANodeReportsOfItsAdapters)
{
    const GSid_t unknown = {UNKNOWN_IP_ADDR, 0};
    const struct {
        const char *what;
        std::vector<int> group; // on offset 0, this node (1) leading
        int grace_s;            // offset 1 disabled: its reach grace began this long ago (-1: none)
        int64_t after_s;        // the clock moves on before the report
        GSid_t offset0;
        bool offset1_disabled; // else unknown
        bool timer_armed;
    } cases[] = {
        {"a singleton reports itself disabled and sends to itself", {1}, -1, 0,
         {DISABLED_IP_ADDR, group_of(1, 0).instance}, true, false},
        {"a group with others reports the group", {1, 2}, -1, 0, group_of(1, 0), true, true},
        {"a disabled adapter inside its reach grace is unknown", {1}, 0, 5, {DISABLED_IP_ADDR, group_of(1, 0).instance},
         false, false},
        {"after the grace it is disabled", {1}, 0, 11, {DISABLED_IP_ADDR, group_of(1, 0).instance}, true, false},
    };
    std::vector<std::string> bodies;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sent(0);
        out.clear();
        join(0, 1, c.group, 1);
        disabled(1, 1);
        if (c.grace_s >= 0) {
            GET_TIME_OF_DAY(am_group[1].Treach_grace);
            am_group[1].Treach_grace_interval = {10, 0};
        }
        tpsv_test_clock::advance_us(c.after_s * 1000000);
        am_group[0].node_connectivity_sn = 3;
        send_node_connectivity();
        const auto s = sent(NODE_CONNECTIVITY);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(SAME(s[0].to_id, am_group[0].my_leader));
        EXPECT_TRUE(SAME(s[0].from_id, am_group[0].my_id));
        EXPECT_TRUE(SAME(s[0].to_group, am_group[0].my_gid));
        ASSERT_EQ(s[0].body.size(), 140u);
        EXPECT_EQ(am_group[0].node_connectivity_sn, 4u);
        EXPECT_EQ(am_group[0].Tnodeconnectivity.tv_sec != TPSV_TIMER_OFF, c.timer_armed);
        bodies.push_back(gcm_wire::hex(s[0].body.data(), s[0].body.size()));
    }
    const auto decoded = gcm_wire::python("ncdecode", bodies);
    ASSERT_EQ(decoded.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        std::ostringstream want;
        want << "{\"ids\": [" << json_id(cases[i].offset0) << ", "
             << json_id(cases[i].offset1_disabled ? GSid_t{DISABLED_IP_ADDR, group_of(1, 1).instance} : unknown);
        for (int k = 2; k < 16; ++k)
            want << ", " << json_id(unknown);
        want << "], \"reserved\": 0, \"serial\": 3}";
        EXPECT_EQ(decoded[i], want.str()) << cases[i].what;
    }
}

// ---- what the leader takes from a report -------------------------------------------------

TEST_F(Conn, TheLeaderTakesOnlyWhatAReportMayChange)
{
    const Hb_aid before(group_of(2, 1));
    const struct {
        const char *what;
        GSid_t from_id;
        GSid_t from_group;
        bool leader;
        int last_id;
        int offset; // the entry of this offset is `entry`, every other {UNKNOWN, 0}
        GSid_t entry;
        Hb_aid want; // node 2's cell on offset 1 afterwards
        unsigned invalid;
    } cases[] = {
        {"{UNKNOWN, 0} leaves the record", adapter(2, 0), group_of(1, 0), true, 16, 1, {UNKNOWN_IP_ADDR, 0}, before, 0},
        {"{DISABLED, instance} is taken", adapter(2, 0), group_of(1, 0), true, 16, 1, {DISABLED_IP_ADDR, 77},
         Hb_aid(DISABLED_IP_ADDR, 77), 0},
        {"a group of an adapter of that network is taken", adapter(2, 0), group_of(1, 0), true, 16, 1,
         group_of(3, 1), Hb_aid(group_of(3, 1)), 0},
        {"a group no adapter of that network has is skipped", adapter(2, 0), group_of(1, 0), true, 16, 1,
         group_of(3, 0), before, 0},
        {"from another group", adapter(2, 0), group_of(4, 0), true, 16, 1, {DISABLED_IP_ADDR, 77}, before, 0},
        {"at a daemon that does not lead", adapter(2, 0), group_of(1, 0), false, 16, 1, {DISABLED_IP_ADDR, 77},
         before, 0},
        {"from an adapter of no node", {addr(99, 0), 1}, group_of(1, 0), true, 16, 1, {DISABLED_IP_ADDR, 77}, before,
         0},
        {"a network the table does not hold", adapter(2, 0), group_of(1, 0), true, 16, 9, {DISABLED_IP_ADDR, 77},
         before, 0},
        {"17 networks: malformed", adapter(2, 0), group_of(1, 0), true, 17, 1, {DISABLED_IP_ADDR, 77}, before, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        join(0, 1, {1, 2, 3}, c.leader ? 1 : 3);
        if (!c.leader)
            am_group[0].my_gid = group_of(1, 0);
        nct->start_update();
        nct->modify_node(2, before, 1);
        nct->end_update();
        nct_update_started = 0;
        numInvalidMesg = 0;
        GSid_array body;
        clear_GSid_array(body);
        body.last_id = c.last_id;
        body.id[0] = {5, 0};
        for (int i = 1; i <= c.last_id; ++i)
            body.id[i] = i - 1 == c.offset ? c.entry : GSid_t{UNKNOWN_IP_ADDR, 0};
        handle_node_connectivity(c.from_id, c.from_group, body);
        EXPECT_EQ(cell(2, 1), c.want);
        EXPECT_EQ(numInvalidMesg, c.invalid);
        EXPECT_EQ(nct_update_started, c.want != before ? 1 : 0);
    }
}

// A group unstable for too long: its members keep its id on the network, every other
// node becomes unknown there, and the reachability is recomputed after a full interval.
TEST_F(Conn, AGroupUnstableTooLongCleansItsNetwork)
{
    join(0, 1, {1, 2}, 1, Hb_Group_Unstable);
    nct->start_update();
    for (int n : {1, 2, 3, 4})
        nct->modify_node(n, Hb_aid(group_of(1, 0)), 0);
    nct->modify_node(5, Hb_aid(DISABLED_IP_ADDR, 9), 0);
    nct->modify_node(3, Hb_aid(group_of(3, 1)), 1);
    nct->end_update();
    Tnodereachability = {1700000000, 0};
    set_node_connections_unstable();
    EXPECT_EQ(cell(1, 0), Hb_aid(group_of(1, 0)));
    EXPECT_EQ(cell(2, 0), Hb_aid(group_of(1, 0)));
    for (int n : {3, 4, 5})
        EXPECT_EQ(cell(n, 0), Hb_aid()) << n;
    EXPECT_EQ(cell(3, 1), Hb_aid(group_of(3, 1))); // other networks stay
    EXPECT_EQ(Tnodereachability.tv_sec, 1800000000);
    // Within a grace period the timer is left alone.
    GET_TIME_OF_DAY(Tgrace_period);
    Tnodereachability = {1700000000, 0};
    set_node_connections_unstable();
    EXPECT_EQ(Tnodereachability.tv_sec, 1700000000);
}

// ---- reachability ------------------------------------------------------------------------

TEST_F(Conn, NodesLostAtOnceGiveOneRecordAndTheirReturnAnother)
{
    join(0, 1, {1, 2, 3, 4}, 1);
    last_reachable_nodes[1] = Hb_True; // as start-up leaves it
    tpsvrec::NodeObserver observer;
    set_node_connections();            // nodes 1-4 in the table: 2, 3, 4 come up
    compute_node_reachability();
    auto events = observer.node_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, Hb_Join);
    EXPECT_EQ(events[0].nodes, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(events[0].id, ""); // no stored identifier: no dump file, no record
    EXPECT_EQ(events[1].event, Hb_New_Group);
    EXPECT_EQ(events[1].nodes, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(events[1].id, "");
    EXPECT_TRUE(listener.drain().empty());
    EXPECT_TRUE(run.files().empty());

    // 2, 3 and 4 leave together.
    nct->start_update();
    for (int n : {2, 3, 4})
        nct->modify_node(n, Hb_aid(), 0);
    nct->end_update();
    compute_node_reachability();
    auto records = listener.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("TS_NODEDOWN_EM Remote nodes down"), std::string::npos) << records[0];
    drop_library_copies(records);
    EXPECT_EQ(tpsvtest::read_file(run.path + "/dump_file.0"), "    2    3    4\n");
    events = observer.node_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, Hb_Death);
    EXPECT_EQ(events[0].nodes, (std::vector<int>{2, 3, 4}));
    const std::string down_id = events[0].id;
    EXPECT_EQ(down_id.size(), 42u);
    EXPECT_EQ(std::string(ffdc_id_array[3].fid_ptr), down_id);
    EXPECT_EQ(events[1].event, Hb_New_Group);
    EXPECT_EQ(events[1].nodes, (std::vector<int>{1}));

    // They return: the identifier the death was reported with, then the nodes.
    set_node_connections();
    compute_node_reachability();
    records = listener.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("TS_NODEUP_ST Remote down nodes came back up"), std::string::npos) << records[0];
    drop_library_copies(records);
    EXPECT_EQ(tpsvtest::read_file(run.path + "/dump_file.1"), down_id + "\n    2    3    4\n\n");
    events = observer.node_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, Hb_Join);
    EXPECT_EQ(events[0].id.size(), 42u);
    EXPECT_NE(events[0].id, down_id);
    EXPECT_EQ(ffdc_id_array[3].fid_ptr, nullptr);

    // Nothing changed: nobody is told, the timer goes off.
    Tnodereachability = {1800000000, 0};
    compute_node_reachability();
    EXPECT_TRUE(observer.node_events().empty());
    EXPECT_EQ(Tnodereachability.tv_sec, TPSV_TIMER_OFF);
}

TEST_F(Conn, AtLevelZeroNoFileAndNoRecordButTheClientsAreTold)
{
    print_info_level = 0;
    join(0, 1, {1, 2}, 1);
    last_reachable_nodes[1] = last_reachable_nodes[2] = Hb_True;
    tpsvrec::NodeObserver observer;
    set_node_connections();
    nct->start_update();
    nct->modify_node(2, Hb_aid(), 0);
    nct->end_update();
    compute_node_reachability();
    EXPECT_TRUE(listener.drain().empty());
    EXPECT_TRUE(run.files().empty());
    const auto events = observer.node_events();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].event, Hb_Death);
    EXPECT_EQ(events[0].nodes, (std::vector<int>{2}));
    EXPECT_EQ(events[0].id, "");
}

// ---- group connectivity ----------------------------------------------------------------

TEST_F(Conn, AStableGroupOfThreeGivesOnePackedEntry)
{
    join(0, 3, {1, 2, 3}, 3);
    set_node_connections();
    // One subnet: the message goes to its first member, which hands it on.
    const auto s = sent(GROUP_CONNECTIVITY_BROADCAST);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(SAME(s[0].to_id, adapter(1, 0)));
    EXPECT_TRUE(SAME(s[0].from_id, adapter(3, 0)));
    ASSERT_EQ(s[0].body.size(), 44u);
    const auto decoded = gcm_wire::python("decode", {gcm_wire::hex(s[0].body.data(), s[0].body.size())});
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], "{\"entries\": [{\"gid\": " + json_id(group_of(3, 0)) +
                              ", \"index\": 0, \"nodes\": [1, 2, 3], \"packed\": true}], \"gid\": " +
                              json_id(group_of(3, 0)) + ", \"leader\": " + json_id(adapter(3, 0)) +
                              ", \"serial\": 1}");
    EXPECT_EQ(am_group[0].group_connectivity_sn, 2u);
    EXPECT_EQ(am_group[0].TcurrentGroupconnectivity_interval.tv_sec, 5);
}

// A GROUP_CONNECTIVITY as leader `leader` of offset o sends it, entries given.
std::vector<char> gcm(uint32_t serial, int leader, int o, const std::vector<std::pair<GSid_t, std::vector<int>>> &e,
                      int index_of_all = -1)
{
    static gcm_work w;
    gcm_start(w, serial, adapter(leader, o), group_of(leader, o));
    for (const auto &[gid, nodes] : e)
        for (int n : nodes)
            gcm_add_node(w, gid, index_of_all >= 0 ? index_of_all : (gid.address == DISABLED_IP_ADDR ? 1 : o), n);
    std::vector<char> out(TPSV_PACKET_MESSAGE_SIZE);
    out.resize(static_cast<size_t>(gcm_pack(w, out.data(), TPSV_PACKET_MESSAGE_SIZE)));
    return out;
}

// Node 2 is in group A (leader 1) on offset 0 and in group B (leader 4) on offset 1.
TEST_F(Conn, AMessageIsTakenAndRelayedOnce)
{
    join(1, 2, {2, 4}, 4);
    join(0, 2, {1, 2}, 1);
    const std::vector<char> body = gcm(5, 1, 0, {{group_of(1, 0), {1, 2, 5}}});
    handle_group_connectivity(body.data(), static_cast<int>(body.size()), group_of(1, 0));
    EXPECT_EQ(cell(5, 0), Hb_aid(group_of(1, 0)));
    uint32_t seq = 0;
    EXPECT_TRUE(nct->get_amg_sequence_number(Hb_aid(group_of(1, 0)), seq));
    EXPECT_EQ(seq, 5u);
    EXPECT_EQ(nct_update_started, 0);
    // Relayed into offset 1's group, to the member that is not in A, as received.
    auto relayed = sent(GROUP_CONNECTIVITY);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(SAME(relayed[0].to_id, adapter(4, 1)));
    EXPECT_TRUE(SAME(relayed[0].from_id, adapter(2, 1)));
    EXPECT_TRUE(SAME(relayed[0].from_group, group_of(4, 1)));
    EXPECT_EQ(relayed[0].body, body);

    // The second copy, relayed to this node over offset 1 by another member of A: not
    // relayed again, not applied again.
    CurAdap = 1;
    nct->start_update();
    nct->modify_node(5, Hb_aid(), 0);
    nct->end_update();
    handle_group_connectivity(body.data(), static_cast<int>(body.size()), group_of(4, 1));
    EXPECT_EQ(sent(GROUP_CONNECTIVITY).size(), 1u);
    EXPECT_EQ(cell(5, 0), Hb_aid());
}

TEST_F(Conn, EntriesThisNodeKnowsBetterAreSkipped)
{
    join(1, 2, {1, 2}, 1);
    join(0, 2, {1, 2, 3}, 1);
    // An entry that puts this node into another group on offset 0 goes as a whole.
    std::vector<char> body = gcm(7, 1, 0, {{group_of(3, 0), {2, 5}}});
    handle_group_connectivity(body.data(), static_cast<int>(body.size()), group_of(1, 0));
    EXPECT_EQ(cell(5, 0), Hb_aid());
    // A forwarded entry about nodes of this node's own group on offset 1 goes too.
    nct->start_update();
    for (int n : {1, 2})
        nct->modify_node(n, Hb_aid(group_of(1, 1)), 1);
    nct->end_update();
    CurAdap = 1;
    body = gcm(8, 4, 0, {{group_of(4, 1), {1, 5}}}, 1);
    handle_group_connectivity(body.data(), static_cast<int>(body.size()), group_of(1, 1));
    EXPECT_EQ(cell(5, 1), Hb_aid());
    EXPECT_EQ(cell(1, 1), Hb_aid(group_of(1, 1)));
}

// A member's NODE_CONNECTIVITY stops at the first message of its leader that shows all
// its adapters as they are, and starts again at one that does not.
TEST_F(Conn, TheLeadersMessageStopsOrRestartsTheReports)
{
    const GSid_t off1 = {DISABLED_IP_ADDR, group_of(2, 1).instance};
    const struct {
        const char *what;
        std::vector<std::pair<GSid_t, std::vector<int>>> entries;
        bool timer_armed_before;
        bool timer_armed_after;
        size_t reports;
    } cases[] = {
        {"both adapters as they are: stopped", {{group_of(1, 0), {1, 2}}, {off1, {2}}}, true, false, 0},
        {"the disabled adapter missing: reports start", {{group_of(1, 0), {1, 2}}}, false, true, 1},
    };
    uint32_t serial = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sent(0);
        out.clear();
        join(0, 2, {1, 2}, 1);
        disabled(1, 2);
        if (c.timer_armed_before)
            GET_TIME_OF_DAY(am_group[0].Tnodeconnectivity);
        const std::vector<char> body = gcm(serial++, 1, 0, c.entries);
        handle_group_connectivity(body.data(), static_cast<int>(body.size()), group_of(1, 0));
        EXPECT_EQ(am_group[0].Tnodeconnectivity.tv_sec != TPSV_TIMER_OFF, c.timer_armed_after);
        EXPECT_EQ(sent(NODE_CONNECTIVITY).size(), c.reports);
    }
}

TEST_F(Conn, MalformedMessagesAreDroppedAndCounted)
{
    join(0, 2, {1, 2}, 1);
    std::vector<char> good = gcm(3, 1, 0, {{group_of(1, 0), {1, 2, 5}}});
    const struct {
        const char *what;
        int at;
        int32_t value;
        int cut;
    } cases[] = {
        {"group_count 600", 8, 600, 0},
        {"an entry past the body", 8, 2, 0},
        {"an adapter index of 16", 28 + 8, 16, 0},
        {"msg_len beyond the bytes received", -1, 0, 4},
    };
    unsigned count = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> b = good;
        if (c.at == 28 + 8)
            b[static_cast<size_t>(c.at)] = static_cast<char>(c.value);
        else if (c.at >= 0)
            memcpy(b.data() + c.at, &c.value, 4);
        handle_group_connectivity(b.data(), static_cast<int>(b.size()) - c.cut, group_of(1, 0));
        EXPECT_EQ(numInvalidMesg, ++count);
        EXPECT_EQ(cell(5, 0), Hb_aid());
        EXPECT_TRUE(sent(GROUP_CONNECTIVITY).empty());
    }
}

} // namespace
