// The adapter operations over the fixture configuration, against the recording doubles
// of the parts they call: where each leaves the three switches of a network, what it
// asks of the modules, the protocol and the connectivity table (the doubles' notes, in
// order), what the clients are told, and how service addresses move through the table
// and the network's address index.
#include <gtest/gtest.h>

#include <tpsv_adapter_control.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_hash.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_timer.h>
#include <tpsv_timers.h>

#include "client_fixture.h"
#include "client_records.h"

using tpsvfix::adapter_address;
using tpsvfix::ip;

namespace {

class Control : public ::testing::Test {
protected:
    // This node's two fixture adapters on interfaces of their names, which local
    // adapter discovery finds when an enabling takes the adapter information again.
    static void SetUpTestSuite()
    {
        const char *setup = "ip link add eth0 type veth peer name eth0p && ip addr add 10.0.0.1/24 dev eth0 && "
                            "ip link set eth0 up && ip link set eth0p up && "
                            "ip link add eth1 type veth peer name eth1p && ip addr add 10.0.1.1/24 dev eth1 && "
                            "ip link set eth1 up && ip link set eth1p up";
        if (system(setup) != 0)
            ADD_FAILURE() << "cannot make the fixture's interfaces";
    }
    void SetUp() override
    {
        tpsvfix::reset();
        watcher = tpsvrec::new_client();
        Hb_Subscription_Group g = {};
        g.Hb_subscription_type = Hb_All_Adapters_Subscription;
        g.Hb_events = Hb_Death;
        strcpy(g.Hb_name, "watch");
        handle_subscribe(watcher, g);
        tpsvrec::taken();
        tpsv_doubles::clear();
    }
    void TearDown() override { tpsvfix::reset(); }

    static std::vector<int> switches(int o)
    {
        return {adapter_control[o], adapter_enabled[o], send_receive_enabled[o]};
    }
    static std::vector<std::string> notes()
    {
        auto v = tpsv_doubles::notes_of("");
        tpsv_doubles::clear();
        return v;
    }
    static std::string hex(uint32_t a)
    {
        char t[16];
        snprintf(t, sizeof t, "0x%08x", a);
        return t;
    }

    mon_client_entry *watcher = nullptr;
};

TEST_F(Control, EnablingStepByStep)
{
    const std::string o1 = "1";
    // Not controlled: control is taken, the module opened, pings sent; not enabled yet.
    // (The other modules of the network are reopened by the module control's own code,
    // which its tests follow.)
    handle_enable_adapter(1);
    EXPECT_EQ(switches(1), (std::vector<int>{1, 0, 1}));
    // (send_pings is the protocol's own: an IP network sends no pings.)
    EXPECT_EQ(notes(), (std::vector<std::string>{"nim_open_disconnected eth1 1"}));
    EXPECT_NE(am_group[1].Tping.tv_sec, 0);
    // Controlled, nothing received yet: still not enabled.
    handle_enable_adapter(1);
    EXPECT_EQ(switches(1), (std::vector<int>{1, 0, 1}));
    EXPECT_TRUE(notes().empty());
    // Packets came: enabled, the adapter information taken again, the membership
    // restarted, the clients given the configuration.
    am_group[1].received_messages = 3;
    am_group[1].my_gid = {0, 0};
    handle_enable_adapter(1);
    EXPECT_EQ(switches(1), (std::vector<int>{1, 1, 1}));
    // initialize_state(ReEnabled): its proclaim list, grace requests and ping sets.
    EXPECT_EQ(notes(), (std::vector<std::string>{"fd_swap_on_enable 1", "cleanup_graceList 1"}));
    // The proclaim list holds the network's two other adapters, both on its subnet and
    // so in its ping list; the networks share no subnet, so both may ping.
    ASSERT_EQ(am_group[1].proclaim_list.last_id, 1);
    EXPECT_NE(Hash_search(adapter_address(2, 1), am_group[1].pingListByAddr), nullptr);
    EXPECT_NE(Hash_search(adapter_address(3, 1), am_group[1].pingListByAddr), nullptr);
    EXPECT_EQ(am_group[1].disable_ping, 0);
    // The adapter information was taken again from the interface that carries it.
    EXPECT_STREQ(am_group[1].myself.type, "eth1");
    EXPECT_EQ(am_group[1].subnet_mask, ip("255.255.255.0"));
    EXPECT_EQ(am_group[1].maskbits, 8u);
    EXPECT_EQ(am_group[1].adapter_not_configured, Hb_False);
    // The network starts again as a group of one of its own id.
    const server_state &one = am_group[1];
    ASSERT_EQ(one.my_group.last_id, 0);
    EXPECT_TRUE(SAME(one.my_group.id[0], one.my_id));
    EXPECT_EQ(one.my_gid.address, adapter_address(1, 1));
    const auto got = tpsvrec::taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, HB_CONFIGURATION_UPDATE);
    // Enabled already: nothing more.
    handle_enable_adapter(1);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(CurAdap, 0);
    // A network configured down is taken under control without opening its module.
    adapter_control[1] = adapter_enabled[1] = 0;
    send_receive_enabled[1] = 0;
    handle_enable_adapter(1);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(switches(1), (std::vector<int>{1, 0, 0}));
}

TEST_F(Control, OffsetsOfNoNetworkChangeNothing)
{
    for (short o : {static_cast<short>(-1), static_cast<short>(16), static_cast<short>(5)}) {
        handle_enable_adapter(o);
        disable_adapter(o, 1);
        handle_ifconfig_down(o);
        handle_ifconfig_up(o);
        EXPECT_EQ(fake_boot_to_service(o, ip("10.0.5.1")), 0);
    }
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(tpsvrec::taken().empty());
}

TEST_F(Control, DisablingAnEnabledAdapter)
{
    // A member that died because it was removed: the clients see it without the mark.
    am_group[0].my_group.id[1].instance |= 0x08000000u;
    Timer timers(10);
    daemon_timer_p = &timers;
    am_group[0].death_in_family_timer_id = timers.schedule([](void *) {}, nullptr, {2000000000, 0});
    am_group[0].death_in_family_retry_cnt = 2;
    // Network 1 enabled and stable, not its leader: it reports its connectivity.
    adapter_control[1] = adapter_enabled[1] = 1;

    heartbeat_info_array[0].is_valid = 1;
    const uint32_t reports = am_group[1].node_connectivity_sn;
    disable_adapter(0, 1);
    daemon_timer_p = nullptr;
    EXPECT_EQ(switches(0), (std::vector<int>{0, 0, 1}));
    const std::string me = hex(adapter_address(1, 0));
    EXPECT_EQ(tpsv_doubles::notes_of("nim_"), (std::vector<std::string>{"nim_cancel_disable_and_close " + me + " 1"}));
    // The leader (10.0.0.3) is told of this adapter's death first.
    std::vector<std::string> deaths;
    for (const auto &p : tpsvtest::decode_sent(tpsv_doubles::calls().nim_send_msg))
        if (p.at("kind") == std::to_string(DEATH_IN_FAMILY))
            deaths.push_back(p.at("to").substr(0, p.at("to").find(':')) + " " + p.at("dead").substr(0, p.at("dead").find(':')));
    EXPECT_EQ(deaths, std::vector<std::string>{"10.0.0.3 10.0.0.1"});
    notes();
    EXPECT_EQ(am_group[1].node_connectivity_sn, reports + 1) << "network 1 reported its connectivity";
    EXPECT_EQ(heartbeat_info_array[0].is_valid.load(), 0) << "the heartbeat repetition stopped";
    const auto got = tpsvrec::taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, HB_ADAPTER_DEATH);
    EXPECT_EQ(tpsvrec::addresses(got[0].body),
              (std::vector<uint32_t>{adapter_address(1, 0), adapter_address(2, 0), adapter_address(3, 0)}));
    EXPECT_EQ(static_cast<uint32_t>(tpsvrec::word(got[0].body, 4 + 8 + 4)), tpsvfix::kInstance);
    EXPECT_TRUE(GSid_array_is_empty(am_group[0].my_group));
    EXPECT_EQ(am_group[0].death_in_family_timer_id, 0u);
    EXPECT_EQ(am_group[0].death_in_family_retry_cnt, 0);
    timeval left;
    timers.time_until_next_event({0, 0}, &left);
    EXPECT_EQ(left.tv_sec, 5); // the queue is empty: its default wait
    EXPECT_EQ(CurAdap, 0);

    // Again: already disabled, control given up, nobody told.
    adapter_control[0] = 1;
    disable_adapter(0, 1);
    EXPECT_EQ(switches(0), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(notes(), std::vector<std::string>{"nim_cancel_disable_and_close " + me + " 1"});
    EXPECT_TRUE(tpsvrec::taken().empty());
}

TEST_F(Control, DisablingDuringARefreshOrAReachabilityGrace)
{
    is_executing_refresh = 1;
    adapter_control[1] = adapter_enabled[1] = 1;
    disable_adapter(0, 0);
    const std::string me = hex(adapter_address(1, 0));
    EXPECT_EQ(notes(), std::vector<std::string>{"nim_cancel_disable_and_close " + me + " 0"});
    is_executing_refresh = 0;

    tpsvfix::reset();
    tpsv_doubles::clear();
    timeval now;
    gettimeofday(&now, nullptr);
    am_group[0].Treach_grace = now;
    am_group[0].Treach_grace_interval = {3600, 0};
    add_id_to_GSid_array(am_group[0].last_stable_group, tpsvfix::id_of(2, 0));
    Tnodereachability = now;
    disable_adapter(0, 1);
    EXPECT_FALSE(GSid_array_is_empty(am_group[0].last_stable_group));
    EXPECT_EQ(Tnodereachability.tv_sec, TPSV_TIMER_OFF);
}

TEST_F(Control, IfconfigDownAndUp)
{
    heartbeat_info_array[0].is_valid = 1;
    handle_ifconfig_down(0);
    EXPECT_EQ(switches(0), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(heartbeat_info_array[0].is_valid.load(), 0);
    const auto n = notes();
    ASSERT_GE(n.size(), 1u);
    char closed[40];
    snprintf(closed, sizeof closed, "nim_close_open 0x%x", adapter_address(1, 0));
    EXPECT_EQ(n[0], closed);
    EXPECT_EQ(tpsvrec::taken().size(), 1u); // the death of the group
    handle_ifconfig_down(0); // already down
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(switches(0), (std::vector<int>{1, 0, 0}));
    handle_ifconfig_up(0);
    EXPECT_EQ(switches(0), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(notes(), std::vector<std::string>{"nim_open_disconnected eth0 0"});
    EXPECT_EQ(CurAdap, 0); // these two leave CurAdap at the offset
    handle_ifconfig_down(1); // not controlled: stays so
    EXPECT_EQ(switches(1), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(CurAdap, 1);
}

TEST_F(Control, TakingOverAServiceAddressFromAnotherAdapterOfTheNetwork)
{
    // Node 2's eth1 sits at the service address 10.0.1.77.
    server_state &s = am_group[1];
    node_t &two = tpsvfix::node_record(1, 2);
    Hash_delete(two.address, s.adapterByAddr);
    two.address = ip("10.0.1.77");
    Hash_insert(two.address, s.adapterByAddr, &two);
    mon_adapters.modify_address(3, two.address);

    handle_configure_adapter(watcher, 1, ip("10.0.1.77"));
    auto got = tpsvrec::taken();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, HB_CONFIGURATION_UPDATE);
    EXPECT_EQ((std::vector<int>{got[1].kind, got[1].value}), (std::vector<int>{HB_CONFIG_ADAPTER, 0}));
    // Node 2 is back at its boot address, everywhere; this adapter has the address.
    EXPECT_EQ(two.address, ip("10.0.1.2"));
    EXPECT_EQ(mon_adapters.index_by_address(ip("10.0.1.2")), 3);
    EXPECT_EQ(mon_adapters.index_by_address(ip("10.0.1.77")), 1);
    EXPECT_EQ(s.myself.address, ip("10.0.1.77"));
    EXPECT_EQ(Hash_search(ip("10.0.1.77"), s.adapterByAddr), &tpsvfix::node_record(1, 1));
    EXPECT_EQ(Hash_search(ip("10.0.1.1"), s.adapterByAddr), &tpsvfix::node_record(1, 1)); // boot stays filed
    EXPECT_EQ(Hash_search(ip("10.0.1.2"), s.adapterByAddr), &two);
    // The next commit hears of node 2's adapter.
    ASSERT_EQ(s.my_new_config.last_node, 0);
    const config_entry &e = s.my_new_config.node[0];
    EXPECT_STREQ(e.type, "eth1");
    EXPECT_EQ(e.adapter, static_cast<uint16_t>(-33));
    EXPECT_EQ(e.network, 1);
    EXPECT_EQ(e.defined, ip("10.0.1.2"));
    EXPECT_EQ(e.address, ip("10.0.1.2"));
}

TEST_F(Control, SwapsMoveTheInterestsWithTheAddresses)
{
    mon_client_entry *c = tpsvrec::new_client();
    Hb_Subscription_Group g = {};
    g.Hb_subscription_type = Hb_Adapter_Subscription;
    g.Hb_events = Hb_Death;
    strcpy(g.Hb_name, "a17");
    g.Hb_adapter_list[17 / 8] |= 0x80 >> (17 % 8);
    handle_subscribe(c, g);
    mon_interest_entry *interest = mon_adapters[1].first_interest;
    ASSERT_NE(interest, nullptr);
    tpsvrec::taken();

    // With an address no local network carries: the entries swap, nothing else.
    handle_swap_adapters(watcher, 1, ip("10.0.1.3"));
    EXPECT_EQ(mon_adapters[1].address, ip("10.0.1.3"));
    EXPECT_EQ(mon_adapters[5].address, ip("10.0.1.1"));
    EXPECT_EQ(mon_adapters[5].first_interest, interest);
    EXPECT_EQ(mon_adapters[1].adapter_number, 17);
    EXPECT_EQ(mon_adapters[5].dense_index, 5);
    EXPECT_EQ(send_receive_enabled[1], 1);
    auto got = tpsvrec::taken();
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got.back().value, HB_REQUEST_SUCCESSFUL);
    // The interest follows 10.0.0.1's address: a death of that address reaches it.
    GSid_array dead;
    clear_GSid_array(dead);
    add_id_to_GSid_array(dead, {ip("10.0.1.1"), 1});
    send_adapter_mon_messages(Hb_Death, &dead, 1);
    got = tpsvrec::taken();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](auto &r) { return r.client == c; }), 1);

    // With the address of another local network's adapter: their switches swap too.
    tpsvfix::reset(); // (the watcher goes with it)
    mon_client_entry *operator_ = tpsvrec::new_client();
    send_receive_enabled[1] = 0;
    handle_swap_adapters(operator_, 1, ip("10.0.0.1"));
    EXPECT_EQ(send_receive_enabled[0], 0);
    EXPECT_EQ(send_receive_enabled[1], 1);
}

TEST_F(Control, BootToService)
{
    // Network 1 has no group: only its adapter is switched off, then taken up again.
    EXPECT_EQ(fake_boot_to_service(1, ip("10.0.1.99")), 1);
    EXPECT_EQ(am_group[1].myself.address, ip("10.0.1.99"));
    EXPECT_EQ(mon_adapters[1].address, ip("10.0.1.99"));
    EXPECT_EQ(switches(1), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(tpsvrec::taken().size(), 1u); // the configuration update
    // An address the table already holds is refused and nothing moves.
    EXPECT_EQ(fake_boot_to_service(1, ip("10.0.1.2")), 0);
    EXPECT_EQ(am_group[1].myself.address, ip("10.0.1.99"));
    // Network 0 has a group: disabling it tells the clients first.
    tpsvrec::taken();
    EXPECT_EQ(fake_boot_to_service(0, ip("10.0.0.99")), 1);
    const auto got = tpsvrec::taken();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].kind, HB_ADAPTER_DEATH);
    EXPECT_EQ(switches(0), (std::vector<int>{1, 0, 1}));
}

} // namespace
