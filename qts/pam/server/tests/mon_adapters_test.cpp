// The monitored adapter table: positions found by address and by adapter number, moves
// of addresses that leave no stale mapping (also when two entries shared an address),
// copies that keep positions and interest lists, the network that carries an address,
// and the checks that stop the daemon on a broken table. Values written by hand.
#include <gtest/gtest.h>

#include <tpsv_client.h>
#include <tpsv_lookup.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_state.h>

#include "client_fixture.h"

using tpsvfix::ip;

namespace {

class Table : public ::testing::Test {
protected:
    void SetUp() override { tpsvfix::reset(); }
    void TearDown() override { tpsvfix::reset(); }
    mon_adapters_class t;

    void fill(std::initializer_list<std::pair<int, const char *>> entries)
    {
        t.init_mon_adapters(static_cast<int>(entries.size()));
        for (const auto &e : entries)
            t.fill_mon_adapter_entry_t(e.first, ip(e.second), nullptr, "en0");
    }
};

TEST_F(Table, LookupsAnswerPositions)
{
    fill({{16, "10.1.0.1"}, {33, "10.1.1.2"}, {48, "10.1.0.3"}});
    const struct {
        const char *what;
        Hb_Adapter_Index got, want;
    } cases[] = {
        {"first by address", t.index_by_address(ip("10.1.0.1")), 0},
        {"last by address", t.index_by_address(ip("10.1.0.3")), 2},
        {"unknown address", t.index_by_address(ip("10.9.9.9")), 65535},
        {"by number", t.index_by_adap_no(33), 1},
        {"unknown number", t.index_by_adap_no(17), 65535},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(t.size_of_mon_adapters(), 3u);
    for (unsigned short i = 0; i < 3; ++i)
        EXPECT_EQ(t[i].dense_index, i);
    EXPECT_STREQ(t[1].type, "en0");
    mon_adapter_entry_t e;
    t.retrieve_entry(e, 48);
    EXPECT_EQ(e.address, ip("10.1.0.3"));
}

TEST_F(Table, SwappedAddressesAreFoundAtTheirNewPlaces)
{
    fill({{16, "10.1.0.1"}, {17, "10.1.1.1"}, {32, "10.1.0.2"}});
    t.swap_address(0, 2);
    EXPECT_EQ(t.index_by_address(ip("10.1.0.1")), 2);
    EXPECT_EQ(t.index_by_address(ip("10.1.0.2")), 0);
    EXPECT_EQ(t[0].adapter_number, 16); // numbers and names stay with the positions
    EXPECT_EQ(t[2].adapter_number, 32);
    EXPECT_EQ(t.index_by_adap_no(16), 0);
}

TEST_F(Table, AMovedAddressLeavesNoStaleMapping)
{
    fill({{16, "10.1.0.1"}, {32, "10.1.0.2"}, {48, "10.1.0.3"}});
    t.modify_address(0, ip("10.1.0.50"));
    EXPECT_EQ(t.index_by_address(ip("10.1.0.1")), 65535);
    EXPECT_EQ(t.index_by_address(ip("10.1.0.50")), 0);
    // Two entries come to share an address; moving the later one away must leave the
    // earlier one found under it.
    t.modify_address(2, ip("10.1.0.2"));
    EXPECT_EQ(t.index_by_address(ip("10.1.0.2")), 2);
    t.modify_address(2, ip("10.1.0.3"));
    EXPECT_EQ(t.index_by_address(ip("10.1.0.2")), 1);
    EXPECT_EQ(t.index_by_address(ip("10.1.0.3")), 2);
    // replace_entry takes address and interests, the name only when asked.
    mon_adapter_entry_t e = {};
    e.address = ip("10.1.0.77");
    strcpy(e.type, "new0");
    e.first_interest = reinterpret_cast<mon_interest_entry *>(0x10);
    t.replace_entry(e, 1, 0);
    EXPECT_STREQ(t[1].type, "en0");
    EXPECT_EQ(t[1].first_interest, e.first_interest);
    EXPECT_EQ(t.index_by_address(ip("10.1.0.2")), 65535);
    EXPECT_EQ(t.index_by_address(ip("10.1.0.77")), 1);
    t.replace_entry(e, 1, 1);
    EXPECT_STREQ(t[1].type, "new0");
    EXPECT_EQ(t[1].adapter_number, 32);
    t[1].first_interest = nullptr;
}

TEST_F(Table, ACopyKeepsPositionsNumbersAndInterests)
{
    fill({{16, "10.1.0.1"}, {17, "10.1.1.1"}, {32, "10.1.0.2"}, {33, "10.1.1.2"}, {48, "10.1.0.3"}});
    auto *marker = reinterpret_cast<mon_interest_entry *>(0x20);
    t[3].first_interest = marker;
    mon_adapters_class copy;
    copy.init_mon_adapters(1);
    copy = t;
    EXPECT_EQ(copy.capacity(), 5u);
    ASSERT_EQ(copy.size_of_mon_adapters(), 5u);
    for (unsigned short i = 0; i < 5; ++i) {
        EXPECT_EQ(copy[i].address, t[i].address) << i;
        EXPECT_EQ(copy[i].adapter_number, t[i].adapter_number) << i;
        EXPECT_EQ(copy[i].dense_index, i);
    }
    EXPECT_EQ(copy[3].first_interest, marker);
    EXPECT_EQ(copy.index_by_address(ip("10.1.1.2")), 3);
    t[3].first_interest = copy[3].first_interest = nullptr;
    // An insertion with a number of its own; 0xFFFF keeps the copy's.
    mon_adapters_class other;
    other.init_mon_adapters(2);
    other.insert_entry_with_adap_no(t[0], 99);
    other.insert_entry_with_adap_no(t[1], 0xFFFF);
    EXPECT_EQ(other.index_by_adap_no(99), 0);
    EXPECT_EQ(other.index_by_adap_no(17), 1);
}

TEST_F(Table, TheNetworkThatCarriesAnAddress)
{
    // The fixture's networks 0 and 1; an address held by none answers 16.
    EXPECT_EQ(address_to_network_offset(ip("10.0.0.2")), 0);
    EXPECT_EQ(address_to_network_offset(ip("10.0.1.3")), 1);
    EXPECT_EQ(address_to_network_offset(ip("10.0.2.1")), 16);
    am_group[1].in_use = 0; // a network not in use carries nothing
    EXPECT_EQ(address_to_network_offset(ip("10.0.1.3")), 16);
    am_group[1].in_use = 1;
}

TEST_F(Table, NetworkListsAreInvalidatedMovedAndDropped)
{
    mon_client_entry *c = create_client_entry();
    mon_subscription_entry *s = create_subscription_entry(c->first_subscription, "net");
    create_interest_entry(mon_entire_net[2].first_interest, s, Hb_Death);
    create_interest_entry(mon_entire_net[2].first_interest, s, Hb_Join);
    invalidate_mon_entire_net_entry(3); // nothing there: nothing happens
    mon_adapter_entry saved[TPSV_MAX_OFFSETS] = {};
    copy_mon_entire_net_entry(mon_entire_net, 2, saved, 5);
    EXPECT_EQ(saved[5].first_interest, mon_entire_net[2].first_interest);
    invalidate_mon_entire_net_entry(2);
    EXPECT_EQ(mon_entire_net[2].first_interest, nullptr);
    EXPECT_EQ(c->first_subscription, s); // the subscription stays
    mon_interest_entry *handed_over = create_interest_entry(mon_entire_net[4].first_interest, s, Hb_Death);
    clear_mon_entire_net_entry(4);
    EXPECT_EQ(mon_entire_net[4].first_interest, nullptr);
    ccst_free(handed_over); // its new holder's to free
}

using TableDeath = Table;

TEST_F(TableDeath, ABrokenTableStopsTheDaemon)
{
    EXPECT_DEATH(t.init_mon_adapters(2049 * 16 + 1), "size <= 2049 \\* 16");
    fill({{16, "10.1.0.1"}});
    EXPECT_DEATH(t.fill_mon_adapter_entry_t(32, ip("10.1.0.2"), nullptr, "en0"), "last_entry <= adapters");
    mon_adapter_entry_t e;
    EXPECT_DEATH(t.retrieve_entry_by_index(e, 1), "index < last_entry");
}

} // namespace
