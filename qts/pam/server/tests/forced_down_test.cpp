// Forced-down addresses on the tests' small world with the real monitored adapter table:
// the start-up reconciliation (boot-to-service, half-swap, forced down, switched off by
// HB_FORCED_DOWN_DISABLED) and the swap on enable, decided by which interfaces carry
// which address.
#include <gtest/gtest.h>

#include <tpsv_adapters.h>
#include <tpsv_hash.h>
#include <tpsv_forced_down.h>
#include <tpsv_mon_adapters.h>

#include <stdlib.h>
#include <string.h>

#include "stderr_capture.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

class ForcedDown : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(1700000000);
        my_node_number = 1;
        make_network(0, "10.0.0.1", 24, {{"10.0.0.2", 2}}, 1);
        make_network(1, "10.0.1.1", 24, {{"10.0.1.2", 2}}, 1);
        strcpy(am_group[0].myself.type, "eth0");
        strcpy(am_group[1].myself.type, "eth1");
        mon_adapters_init(2);
        mon_adapters_fill(16, ip("10.0.0.1"), nullptr, "eth0");
        mon_adapters_fill(17, ip("10.0.1.1"), nullptr, "eth1");
    }
    void TearDown() override { reset_world(); }
    // The interface name of the monitored adapter that has address now.
    static std::string monitored_on(const char *address)
    {
        const uint16_t i = mon_adapters_index_by_address(ip(address));
        return i == 65535 ? "none" : std::string(mon_adapters_entry(i).type, strnlen(mon_adapters_entry(i).type, 8));
    }
};

TEST_F(ForcedDown, TheMonitoredAdaptersFollowTheInterfaceOfTheEnabledAddress)
{
    struct Case {
        const char *why;
        const char *eth0_carries, *eth1_carries;
        int control1;
        const char *eth_of_10_0_0_1;
        const char *logged, *not_logged;
        const char *alias, *alias_carries; // a labelled alias (eth0:1) and its address
    };
    const Case cases[] = {
        {"on its own interface", "10.0.0.1", "10.0.1.1", 0, "eth0", "Interface previously thought", "Swap on enable",
         nullptr, nullptr},
        {"moved, the other network not controlled", "10.0.1.1", "10.0.0.1", 0, "eth1",
         "Swap on enable: swap between adapter number (interface): 17: eth1 <-> 16: eth0", "2523-262", nullptr,
         nullptr},
        {"moved, the other network controlled", "10.0.1.1", "10.0.0.1", 1, "eth0", "2523-262", "Swap on enable",
         nullptr, nullptr},
        {"on no interface", "10.0.9.9", "10.0.1.1", 0, "eth0", nullptr, "Interface previously thought", nullptr,
         nullptr},
        {"on a labelled alias of its own interface", "10.0.0.50", "10.0.1.1", 0, "eth0",
         "Interface eth0:1. Interface previously thought to contain address: eth0", "Swap on enable", "eth0:1",
         "10.0.0.1"},
        {"on a labelled alias of the other interface", "10.0.0.50", "10.0.1.1", 0, "eth1",
         "Swap on enable: swap between adapter number (interface): 17: eth1:1 <-> 16: eth0", "2523-262", "eth1:1",
         "10.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        memset(all_adapters, 0, sizeof all_adapters);
        strcpy(all_adapters[0].name, "eth0");
        all_adapters[0].alias_address = ip(c.eth0_carries);
        strcpy(all_adapters[1].name, "eth1");
        all_adapters[1].alias_address = ip(c.eth1_carries);
        if (c.alias != nullptr) {
            strcpy(all_adapters[2].name, c.alias);
            all_adapters[2].alias_address = ip(c.alias_carries);
        }
        adapter_control[1] = c.control1;
        Stderr err;
        fd_swap_on_enable(0);
        EXPECT_EQ(monitored_on("10.0.0.1"), c.eth_of_10_0_0_1);
        if (c.logged != nullptr) {
            EXPECT_TRUE(err.has(c.logged)) << err.text();
        }
        EXPECT_FALSE(err.has(c.not_logged)) << err.text();
    }
}

// This node (2) has two networks of base name "ether": ether_0 (10.0.0.2, the service
// network, listing 10.0.0.102 of node 2 and 10.0.0.101 of node 1) and ether_1 (10.0.1.2).
class ForceDown : public ::testing::Test {
protected:
    void build(const char *eth0_carries, const char *eth1_carries)
    {
        reset_world();
        tpsv_test_clock::set(1700000000);
        my_node_number = 2;
        make_network(0, "10.0.0.2", 24, {{"10.0.0.1", 1}}, 2);
        make_network(1, "10.0.1.2", 24, {{"10.0.1.1", 1}}, 2);
        strcpy(netname[0], "ether_0");
        strcpy(netname[1], "ether_1");
        am_group[0].service_list = group_of({{ip("10.0.0.102"), 2}, {ip("10.0.0.101"), 1}});
        mon_adapters_init(2);
        mon_adapters_fill(32, ip("10.0.0.2"), nullptr, "eth0");
        mon_adapters_fill(33, ip("10.0.1.2"), nullptr, "eth1");
        memset(all_adapters, 0, sizeof all_adapters);
        const char *carries[] = {eth0_carries, eth1_carries};
        for (int i = 0; i < 2; ++i) {
            snprintf(all_adapters[i].name, sizeof all_adapters[i].name, "eth%d", i);
            all_adapters[i].alias_address = ip(carries[i]);
            all_adapters[i].subnet_mask = mask_of(24);
        }
    }
    void TearDown() override
    {
        unsetenv("HB_FORCED_DOWN_DISABLED");
        reset_world();
    }
    static std::string monitored(uint16_t adapter_number)
    {
        const mon_adapter_entry &e = mon_adapters_entry(mon_adapters_index_by_adap_no(adapter_number));
        return dotted(e.address) + "/" + std::string(e.type, strnlen(e.type, 8));
    }
};

TEST_F(ForceDown, EachInterfaceEndsOnTheAddressItCarries)
{
    struct Case {
        const char *why;
        const char *eth0, *eth1;
        const char *disabled_env;
        std::string adapter32, adapter33;
        int enabled0, enabled1;
        const char *logged;
    };
    const Case cases[] = {
        {"on their boot addresses", "10.0.0.2", "10.0.1.2", nullptr, "10.0.0.2/eth0", "10.0.1.2/eth1", 1, 1,
         "Interface eth0 is on its boot address"},
        {"its own service address", "10.0.0.102", "10.0.1.2", nullptr, "10.0.0.102/eth0", "10.0.1.2/eth1", 1, 1,
         "Successfully completed boot (10.0.0.2) to service (10.0.0.102) transition."},
        {"switched off", "10.0.0.102", "10.0.1.2", "YES", "10.0.0.2/eth0", "10.0.1.2/eth1", 1, 1, nullptr},
        {"any other value runs it", "10.0.0.102", "10.0.1.2", "yes", "10.0.0.102/eth0", "10.0.1.2/eth1", 1, 1,
         "to service (10.0.0.102)"},
        {"node 1's service address", "10.0.0.2", "10.0.0.101", nullptr, "10.0.0.2/eth0", "10.0.1.2/eth1", 1, 0,
         "Adding offset 1 to cascading list."},
        {"on each other's boot addresses, one then forced down", "10.0.1.2", "10.0.0.101", nullptr,
         "10.0.1.2/eth0", "10.0.0.2/eth1", 0, 1, "Processing cascading offset 1. unused_addr_offset = 0."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        build(c.eth0, c.eth1);
        if (c.disabled_env != nullptr)
            setenv("HB_FORCED_DOWN_DISABLED", c.disabled_env, 1);
        else
            unsetenv("HB_FORCED_DOWN_DISABLED");
        Stderr err;
        force_down_implementation();
        EXPECT_EQ(monitored(32), c.adapter32);
        EXPECT_EQ(monitored(33), c.adapter33);
        EXPECT_EQ(adapter_enabled[0], c.enabled0);
        EXPECT_EQ(adapter_enabled[1], c.enabled1);
        EXPECT_EQ(adapter_control[0], c.enabled0);
        EXPECT_EQ(adapter_control[1], c.enabled1);
        if (c.logged != nullptr) {
            EXPECT_TRUE(err.has(c.logged)) << err.text();
        } else {
            EXPECT_FALSE(err.has("Interface eth0")) << err.text();
        }
    }
}

TEST_F(ForceDown, TheServiceAdapterIsFiledUnderItsNewAddress)
{
    build("10.0.0.102", "10.0.1.2");
    force_down_implementation();
    const node_t *rec = static_cast<node_t *>(Hash_search(ip("10.0.0.102"), am_group[0].adapterByAddr));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->number, 2);
    EXPECT_EQ(rec->defined, ip("10.0.0.2"));
}

TEST_F(ForceDown, InterfaceLookups)
{
    build("10.0.0.2", "10.0.1.2");
    // Two more entries named eth0: one on a local service address, one on the subnet.
    strcpy(all_adapters[5].name, "eth0");
    all_adapters[5].alias_address = ip("10.0.0.50");
    all_adapters[5].subnet_mask = mask_of(24);
    strcpy(all_adapters[9].name, "eth0");
    all_adapters[9].alias_address = ip("10.0.0.102");
    all_adapters[9].subnet_mask = mask_of(24);
    const uint32_t services[] = {ip("10.0.0.102")};
    EXPECT_EQ(get_configured_adapter_by_name_and_boot_addr("eth0", ip("10.0.0.2"), services, 1), &all_adapters[9]);
    EXPECT_EQ(get_configured_adapter_by_name_and_boot_addr("eth0", ip("10.0.0.2"), services, 0), &all_adapters[0]);
    EXPECT_EQ(get_configured_adapter_by_name_and_boot_addr("eth0", ip("10.0.0.7"), services, 0), &all_adapters[9]);
    EXPECT_EQ(get_configured_adapter_by_name_and_boot_addr("eth7", ip("10.0.0.2"), services, 1), nullptr);
    int cursor = 0;
    std::vector<int> walk;
    for (adapter_info *a = get_first_configured_adapter(&cursor); a != nullptr; a = get_next_configured_adapter(&cursor))
        walk.push_back(static_cast<int>(a - all_adapters));
    EXPECT_EQ(walk, (std::vector<int>{0, 1, 5, 9}));
    // At most 32 local service addresses, those of this node and of none.
    GSid_array many;
    clear_GSid_array(many);
    for (int i = 0; i < 40; ++i)
        add_id_to_GSid_array(many, {ip("10.0.0.200") + (static_cast<uint32_t>(i) << 24), i % 2 == 0 ? 2u : 0xFFFFFFFFu});
    add_id_to_GSid_array(many, {ip("10.0.0.101"), 1});
    am_group[1].service_list = many;
    uint32_t list[32];
    int count = 0;
    get_list_of_local_service_addresses("ether_1", list, count);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(list[0], ip("10.0.0.102"));
    int owner = 0;
    EXPECT_EQ(is_a_service_address_for_base_network(ip("10.0.0.101"), "ether_9", owner), 1);
    EXPECT_EQ(owner, 1);
    EXPECT_EQ(is_a_service_address_for_base_network(ip("10.0.0.101"), "other", owner), 0);
}

} // namespace
