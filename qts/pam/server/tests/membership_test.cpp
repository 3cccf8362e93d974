// A network's membership (re)initialisation and the comparison of groups: the group of
// one it leaves, the ids each reason gives, the interface it takes from the local
// interfaces, the timers it starts (on the settable clock), the client events it
// reports, and the dead and joined adapters of a group change with their proclaim
// tables and log lines.
#include <gtest/gtest.h>

#include <memory>

#include <tpsv_membership.h>
#include <tpsv_print.h>

#include "client_records.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

constexpr int64_t kStart = 1700000000;

class Membership : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(kStart);
        make_network(0, "10.0.0.1", 24, {{"10.0.0.2", 2}, {"10.0.0.3", 3}, {"10.0.1.4", 4}});
        CurAdap = 0;
        // A client that hears every adapter event: what initialisations tell clients.
        observer = std::make_unique<tpsvrec::AdapterObserver>();
    }
    void TearDown() override
    {
        observer.reset();
        reset_world();
    }
    std::unique_ptr<tpsvrec::AdapterObserver> observer;
};

// The instance an initialisation at the settable clock's second t gives (/24: 8 host bits).
uint32_t instance_at(int64_t t)
{
    return build_adapter_instance_number(static_cast<uint32_t>(t), 8);
}

TEST_F(Membership, AFirstInitialisationLeavesTheAdapterLeadingAnUnstableGroupOfOne)
{
    server_state &s = am_group[0];
    initialize_state(Init);
    // The pause of a second is no wait on the settable clock: the instance is its second.
    const uint32_t inst = instance_at(kStart + 1);
    EXPECT_EQ(s.my_id.address, ip("10.0.0.1"));
    EXPECT_EQ(s.my_id.instance, inst);
    EXPECT_TRUE(SAME(s.my_gid, s.my_id));
    ASSERT_EQ(s.my_group.last_id, 0);
    EXPECT_TRUE(SAME(s.my_group.id[0], s.my_id));
    for (const GSid_t *g : {&s.my_leader, &s.my_neighbor[EUpStream], &s.my_neighbor[EDownStream], &s.my_crown_prince})
        EXPECT_TRUE(SAME(*g, s.my_id));
    EXPECT_EQ(s.last_group.last_id, 0) << "the group reported";
    EXPECT_EQ(s.my_gstatus, Hb_Group_Unstable);
    EXPECT_EQ(s.i_am_the_leader, 1u);
    EXPECT_EQ(s.changed, 1u);
    EXPECT_EQ(s.hb_direction, EDownStream);
    EXPECT_EQ(s.proclaim_cycle, 1);
    EXPECT_EQ(s.Tproclaim.tv_sec, 0) << "a proclaim is due at once";
    EXPECT_EQ(s.Tproclaim.tv_usec, 0);
    for (const timeval *t : {&s.Tunstable, &s.TifUnstableSetNCT, &s.Thbeat_send[0], &s.Thbeat_send[1],
                             &s.Thbeat_rcv[0], &s.Thbeat_rcv[1]})
        EXPECT_EQ(t->tv_sec, kStart + 1);
    for (const timeval *t : {&s.Tstable, &s.Tjoin, &s.Tjoin_batch, &s.Tptcack, &s.Tcommitack, &s.Tcommitbroadcastack,
                             &s.Tcommit, &s.Tnodeconnectivity, &s.Tgroupconnectivity, &s.Tgrace[0], &s.Tgrace[1],
                             &s.Tgrace_request[0], &s.Tping, &s.Tgrace_resend, &s.Tunstable_saved})
        EXPECT_FALSE(timer_is_set(*t));
    EXPECT_EQ(maxGroupMember, 0);
    // The local interface of the address: its name, mask and MTU, broadcast.
    EXPECT_STREQ(s.myself.type, "eth0");
    EXPECT_EQ(s.subnet_mask, mask_of(24));
    EXPECT_EQ(s.broadcast_mask, ~mask_of(24));
    EXPECT_EQ(s.mtu_size, 1500u);
    EXPECT_EQ(s.broadcast_capable, Hb_True);
    // Clients hear of the new group; the heartbeat repetition was stopped first.
    const auto events = observer->adapter_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, Hb_New_Group);
    ASSERT_EQ(events[0].second.size(), 1u);
    EXPECT_TRUE(SAME(events[0].second[0], s.my_id));
    EXPECT_EQ(tpsv_doubles::calls().nim_stop_hb, std::vector<uint32_t>{ip("10.0.0.1")});
    EXPECT_EQ(GSMonch, 0);
}

TEST_F(Membership, EachReasonRenewsTheGroupIdAndOnlyDissolveKeepsTheAdaptersInstance)
{
    server_state &s = am_group[0];
    initialize_state(Init);
    const GSid_t first_id = s.my_id, first_gid = s.my_gid;
    const struct {
        InitReason reason;
        bool keeps_instance;
        int join_events;
    } cases[] = {{Dissolve, true, 0}, {ReEnabled, false, 1}, {Init, false, 0}};
    GSid_t previous_gid = first_gid;
    for (const auto &c : cases) {
        tpsv_doubles::clear();
        observer->adapter_events();
        const GSid_t before = s.my_id;
        initialize_state(c.reason);
        EXPECT_EQ(s.my_id.address, first_id.address);
        EXPECT_EQ(s.my_id.instance == before.instance, c.keeps_instance) << c.reason;
        EXPECT_NE(s.my_gid.instance, previous_gid.instance) << c.reason;
        EXPECT_EQ(s.my_gid.address, first_id.address);
        previous_gid = s.my_gid;
        int joins = 0;
        for (const auto &e : observer->adapter_events())
            joins += e.first == Hb_Join;
        EXPECT_EQ(joins, c.join_events) << c.reason;
        // A group that was one and stays one: no deaths, no joins.
        EXPECT_EQ(someone_died, 0);
        EXPECT_EQ(someone_joined, 0);
        EXPECT_EQ(tpsv_doubles::calls().cleanup_graceList.size(), c.reason == Init ? 0u : 1u) << c.reason;
    }
}

TEST_F(Membership, TheConfigurationOfTheOwnAdapterFollowsAddressTakeoverAndNodeNumber)
{
    server_state &s = am_group[0];
    // The monitored adapter table holds this adapter at position 7.
    mon_adapters.empty_mon_adapters();
    mon_adapters.init_mon_adapters(8);
    for (int i = 0; i < 7; ++i)
        mon_adapters.fill_mon_adapter_entry_t(16 * (i + 2) + 1, ip("10.0.9.1") + (static_cast<uint32_t>(i) << 24),
                                              nullptr, "eth9");
    mon_adapters.fill_mon_adapter_entry_t(16 * 1 + 0, ip("10.0.0.1"), nullptr, "en0");
    ASSERT_EQ(mon_adapters.index_by_address(ip("10.0.0.1")), 7);
    const struct {
        int enable_config, node;
        int entries;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {0, 0, 1}};
    for (const auto &c : cases) {
        s.enable_config = c.enable_config;
        s.myself.number = c.node;
        initialize_state(Init);
        EXPECT_EQ(s.my_config.last_node + 1, c.entries);
        EXPECT_EQ(s.my_new_config.last_node + 1, c.entries);
        if (c.entries == 1) {
            const config_entry &e = s.my_config.node[0];
            EXPECT_STREQ(e.type, "en0");
            EXPECT_EQ(e.adapter, 16);
            EXPECT_EQ(e.network, 0);
            EXPECT_EQ(e.defined, ip("10.0.0.1"));
            EXPECT_EQ(e.address, ip("10.0.0.1"));
        }
    }
    mon_adapters.empty_mon_adapters();
}

TEST_F(Membership, GroupComparisonFindsTheDeadAndTheJoinedAndMovesTheProclaimTargets)
{
    server_state &s = am_group[0];
    const GSid_t A = id_of("10.0.0.1"), B = id_of("10.0.0.2"), C = id_of("10.0.0.3"), D = id_of("10.0.1.4");
    // As configured: B and C on the own subnet, D on another; B is in the group, so it
    // is no current target; D is one.
    s.origLocalProcTbl = Hash_init("origLocal", 0);
    s.origNonLocalProcTbl = Hash_init("origNonLocal", 0);
    s.localProcTbl = Hash_init("local", 0);
    s.nonLocalProcTbl = Hash_init("nonLocal", 0);
    for (const GSid_t *g : {&B, &C})
        Hash_insert(g->address, s.origLocalProcTbl, const_cast<GSid_t *>(g));
    Hash_insert(D.address, s.origNonLocalProcTbl, const_cast<GSid_t *>(&D));
    Hash_insert(D.address, s.nonLocalProcTbl, const_cast<GSid_t *>(&D));

    TempDir logs;
    const int status = with_logs(logs.path, [&] {
        figure_out_who_changed(group_of({A, B, C}), group_of({A, C, D}));
        bool ok = someone_died == 1 && someone_joined == 1;
        ok = ok && dead_list.last_id == 0 && SAME(dead_list.id[0], B);
        ok = ok && joined_list.last_id == 0 && SAME(joined_list.id[0], D);
        ok = ok && Hash_search(B.address, s.localProcTbl) == &B && Hash_search(D.address, s.nonLocalProcTbl) == nullptr;
        // The same group again changes nothing and logs nothing.
        figure_out_who_changed(group_of({A, C, D}), group_of({A, C, D}));
        ok = ok && someone_died == 0 && someone_joined == 0 && GSid_array_is_empty(dead_list) &&
             GSid_array_is_empty(joined_list);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    const std::string text = service_log(logs.path);
    // Node 2 is bit 0x20 of byte 0; node 4 bit 0x08.
    EXPECT_NE(text.find("tpsvd[0]: Dead Adapters    = 1: 20\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tpsvd[0]: Joining Adapters = 1: 08\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Dead Adapters", text.find("Joining Adapters")), std::string::npos) << "once only";
    for (H_table_str **t : {&s.origLocalProcTbl, &s.origNonLocalProcTbl, &s.localProcTbl, &s.nonLocalProcTbl}) {
        Hash_free(*t);
        *t = nullptr;
    }
}

TEST_F(Membership, AReinitialisationReportsTheAdaptersThatLeftWithoutTheirRemovalMark)
{
    server_state &s = am_group[0];
    initialize_state(Init);
    // The group had grown to three; one of them was removed by a refresh (bit 27).
    GSid_t removed = id_of("10.0.0.3");
    removed.instance |= 0x08000000u;
    s.last_group = group_of({id_of("10.0.0.2"), s.my_id, removed});
    tpsv_doubles::clear();
    observer->adapter_events();
    initialize_state(Dissolve);
    const auto events = observer->adapter_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, Hb_Death);
    ASSERT_EQ(events[0].second.size(), 2u);
    EXPECT_EQ(events[0].second[0].address, ip("10.0.0.2"));
    EXPECT_EQ(events[0].second[1].instance & 0x08000000u, 0u);
    EXPECT_EQ(events[1].first, Hb_New_Group);
    EXPECT_EQ(s.last_group.last_id, 0);
}

TEST_F(Membership, TheInterfaceDecidesBroadcastAndAGeoNetworkNeverBroadcasts)
{
    const struct {
        const char *type;
        int broadcast_enabled;
        Hb_Boolean interface_broadcasts;
        Hb_Boolean want;
    } cases[] = {
        {"ether", 1, Hb_True, Hb_True},
        {"Geo_ether", 1, Hb_True, Hb_False},
        {"Geo", 1, Hb_True, Hb_True}, // four characters are compared
        {"ether", 0, Hb_True, Hb_False},
        {"ether", 1, Hb_False, Hb_False},
    };
    for (const auto &c : cases) {
        reset_world();
        tpsv_test_clock::set(kStart);
        make_network(0, "10.0.0.1", 24, {});
        snprintf(nettype[0], sizeof nettype[0], "%s", c.type);
        broadcast_enabled[0] = c.broadcast_enabled;
        all_adapters[0].broadcast_capable = c.interface_broadcasts;
        initialize_state(Init);
        EXPECT_EQ(am_group[0].broadcast_capable, c.want) << c.type << " " << c.broadcast_enabled;
    }
}

TEST_F(Membership, AnAddressMissingFromTheInterfacesEndsTheDaemonWithMessage2)
{
    TempDir logs;
    const int status = with_logs(logs.path, [&] {
        all_adapters[0].alias_address = ip("10.9.9.9");
        initialize_state(Init);
        return 0;
    });
    EXPECT_EQ(status, 128 + SIGABRT);
    EXPECT_NE(service_log(logs.path).find("tpsvd[0]: 2523-001 Address for local adapter missing from the adapter "
                                          "information."),
              std::string::npos);
}

TEST_F(Membership, TimersFollowTheHeartbeatIntervalAndTheReachabilityGrace)
{
    server_state &s = am_group[0];
    // The proclaim interval: twice the heartbeat interval, as a normalised time.
    s.Thbeat_send_interval = {1, 500000};
    // An unstable period that would end before the reachability grace is made to end
    // with it.
    s.Tunstable_interval = {4, 0};
    s.Treach_grace = {kStart - 5, 0};
    s.Treach_grace_interval = {12, 0};
    timer_off(s.TifUnstableSetNCT);
    initialize_state(Init);
    EXPECT_EQ(s.Tproclaim_interval.tv_sec, 3);
    EXPECT_EQ(s.Tproclaim_interval.tv_usec, 0);
    // The grace ends at kStart + 7; now is kStart + 1, and 1 + 4 < 7: it starts at 7 - 4.
    EXPECT_EQ(s.Tunstable.tv_sec, kStart + 3);
    EXPECT_EQ(s.TifUnstableSetNCT.tv_sec, kStart + 7);
    // Without the grace, and with the NCT timer running, the timer is left as it was.
    timer_off(s.Treach_grace);
    s.TifUnstableSetNCT = {kStart - 100, 0};
    initialize_state(Dissolve);
    EXPECT_EQ(s.Tunstable.tv_sec, kStart + 2);
    EXPECT_EQ(s.TifUnstableSetNCT.tv_sec, kStart - 100);
    // The node-unstable timer restarts while it has not run out.
    Tnode_unstable = {kStart, 0};
    Tnode_unstable_interval = {10, 0};
    initialize_state(Dissolve);
    EXPECT_EQ(Tnode_unstable.tv_sec, kStart + 3);
    Tnode_unstable = {kStart - 20, 0};
    initialize_state(Dissolve);
    EXPECT_EQ(Tnode_unstable.tv_sec, kStart - 20) << "run out: left";
    timer_off(Tnode_unstable);
}

} // namespace
