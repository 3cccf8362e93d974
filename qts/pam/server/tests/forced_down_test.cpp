// The forced-down swap on enable through fd_swap_on_enable, on the tests' small world with
// the real monitored adapter table: which interfaces carry which address decides whether
// the monitored adapters of two local networks are swapped.
#include <gtest/gtest.h>

#include <tpsv_adapters.h>
#include <tpsv_forced_down.h>
#include <tpsv_mon_adapters.h>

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
    };
    const Case cases[] = {
        {"on its own interface", "10.0.0.1", "10.0.1.1", 0, "eth0", "Interface previously thought", "Swap on enable"},
        {"moved, the other network not controlled", "10.0.1.1", "10.0.0.1", 0, "eth1",
         "Swap on enable: swap between adapter number (interface): 17: eth1 <-> 16: eth0", "2523-262"},
        {"moved, the other network controlled", "10.0.1.1", "10.0.0.1", 1, "eth0", "2523-262", "Swap on enable"},
        {"on no interface", "10.0.9.9", "10.0.1.1", 0, "eth0", nullptr, "Interface previously thought"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        memset(all_adapters, 0, sizeof all_adapters);
        strcpy(all_adapters[0].name, "eth0");
        all_adapters[0].alias_address = ip(c.eth0_carries);
        strcpy(all_adapters[1].name, "eth1");
        all_adapters[1].alias_address = ip(c.eth1_carries);
        adapter_control[1] = c.control1;
        Stderr err;
        fd_swap_on_enable(0);
        EXPECT_EQ(monitored_on("10.0.0.1"), c.eth_of_10_0_0_1);
        if (c.logged != nullptr)
            EXPECT_TRUE(err.has(c.logged)) << err.text();
        EXPECT_FALSE(err.has(c.not_logged)) << err.text();
    }
}

} // namespace
