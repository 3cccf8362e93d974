// Proclaim targets of a network and the networks that share a subnet. Which table an
// adapter lands in is worked out by hand from the rules: the own subnet goes to the ping
// table and the local tables, another subnet to the non-local tables only when its address
// word (the fourth octet most significant on this host) is below the own one; service
// addresses by subnet alone.
#include <gtest/gtest.h>

#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_proclaim.h>
#include <tpsv_state.h>

#include <arpa/inet.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "tpsv_test_util.h"

namespace {

uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

constexpr unsigned kMaskbits = 8; // /24

std::set<std::string> keys(H_table_str *t)
{
    std::set<std::string> out;
    H_cursor_str c;
    for (void *o = Hash_first(t, &c); o != nullptr; o = Hash_next(t, &c)) {
        in_addr a;
        a.s_addr = static_cast<const GSid_t *>(o)->address;
        out.insert(inet_ntoa(a));
    }
    return out;
}

class Targets : public ::testing::Test {
protected:
    // A network at offset 0: the own adapter, the other adapters and the service addresses.
    server_state &net(const char *own, const std::vector<const char *> &others,
                      const std::vector<const char *> &services = {}, int offset = 0)
    {
        am_group.allocate_entry(offset, static_cast<int>(others.size()));
        server_state &s = am_group[offset];
        s.in_use = 1;
        s.maskbits = kMaskbits;
        s.myself.defined = s.myself.address = ip(own);
        s.my_id = {ip(own), build_adapter_instance_number(1700000000, kMaskbits)};
        for (const char *o : others) {
            node_t &n = s.all_nodes.node[++s.all_nodes.last_node];
            memset(&n, 0, sizeof n);
            n.defined = n.address = ip(o);
        }
        for (const char *a : services)
            add_id_to_GSid_array(s.service_list, {ip(a), 0});
        return s;
    }
    void TearDown() override
    {
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            if (am_group.is_entry_allocated(o))
                am_group.deallocate_entry(o);
    }
};

using Set = std::set<std::string>;

TEST_F(Targets, EachAdapterLandsInTheTablesOfItsSubnetAndRank)
{
    // 10.0.1.5 is the own adapter. 10.0.2.3 ranks below it (3 < 5 in the fourth octet),
    // 10.0.0.200 above (200 > 5) though its third octet is smaller.
    server_state &s = net("10.0.1.5", {"10.0.1.2", "10.0.1.9", "10.0.2.3", "10.0.0.200", "10.0.1.5"},
                          {"10.0.1.77", "10.0.9.250"});
    initialize_proclaim(0);
    // The own defined address filed as another adapter's is pinged but never proclaimed to.
    EXPECT_EQ(keys(s.pingListByAddr), (Set{"10.0.1.2", "10.0.1.9", "10.0.1.5", "10.0.1.77"}));
    EXPECT_EQ(keys(s.origLocalProcTbl), (Set{"10.0.1.2", "10.0.1.9", "10.0.1.77"}));
    EXPECT_EQ(keys(s.localProcTbl), keys(s.origLocalProcTbl));
    EXPECT_EQ(keys(s.origNonLocalProcTbl), (Set{"10.0.2.3", "10.0.9.250"}));
    EXPECT_EQ(keys(s.nonLocalProcTbl), keys(s.origNonLocalProcTbl));
    // Every other configured adapter, last first, with the placeholder instance
    // (0xdeadbeef's low 27 bits and 8 host bits: 0x06adbeef | 8 << 27).
    ASSERT_EQ(s.proclaim_list.last_id, 4);
    EXPECT_EQ(s.proclaim_list.id[0].address, ip("10.0.1.5"));
    EXPECT_EQ(s.proclaim_list.id[4].address, ip("10.0.1.2"));
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(s.proclaim_list.id[i].instance, 0x46adbeefu);
    EXPECT_EQ(s.service_list.id[1].instance, 0x46adbeefu);
}

TEST_F(Targets, TheLargestConfigurationKeepsTheOwnSubnetAndFillsTheIdArray)
{
    // 2049 adapters: 254 on the own /24 listed first (so taken last), 1795 elsewhere.
    std::vector<std::string> names;
    for (int h = 1; h <= 254; ++h)
        names.push_back("10.0.1." + std::to_string(h));
    for (int i = 0; i < 1795; ++i)
        names.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    std::vector<const char *> others;
    for (const std::string &n : names)
        others.push_back(n.c_str());
    server_state &s = net("10.0.1.5", others);
    initialize_proclaim(0);
    ASSERT_EQ(s.proclaim_list.last_id, 1024) << "the id array is full, not overrun";
    EXPECT_EQ(keys(s.pingListByAddr).size(), 254u) << "every adapter of the own subnet stays";
    EXPECT_EQ(keys(s.origLocalProcTbl).size(), 253u);
    // 1025 - 254 places are left for other subnets, in the configuration's order (last first).
    EXPECT_EQ(s.proclaim_list.id[0].address, ip(names.back().c_str()));
    EXPECT_EQ(s.proclaim_list.id[770].address, ip(names[2049 - 771].c_str()));
    EXPECT_EQ(s.proclaim_list.id[1024].address, ip("10.0.1.1"));
}

TEST_F(Targets, SerialNetworksProclaimToNoServiceAddress)
{
    server_state &s = net("10.0.1.5", {"10.0.1.2"}, {"10.0.1.77", "10.0.9.250"});
    s.nonIpFlag = 1;
    initialize_proclaim(0);
    EXPECT_EQ(keys(s.pingListByAddr), (Set{"10.0.1.2"}));
    EXPECT_EQ(keys(s.origNonLocalProcTbl), Set{});
}

TEST_F(Targets, ARebuildEmptiesTheSameTablesAndTheUpdateTakesTheMembersOut)
{
    server_state &s = net("10.0.1.5", {"10.0.1.2", "10.0.1.9", "10.0.2.3"});
    initialize_proclaim(0);
    H_table_str *const local = s.localProcTbl;
    H_table_str *const ping = s.pingListByAddr;
    clear_GSid_array(s.my_group);
    for (const char *m : {"10.0.1.9", "10.0.1.5", "10.0.2.3"})
        add_id_to_GSid_array(s.my_group, {ip(m), 1});
    update_proclaim(0);
    EXPECT_EQ(s.localProcTbl, local);
    EXPECT_EQ(s.pingListByAddr, ping);
    EXPECT_EQ(keys(s.localProcTbl), (Set{"10.0.1.2"}));
    EXPECT_EQ(keys(s.nonLocalProcTbl), Set{});
    EXPECT_EQ(keys(s.origLocalProcTbl), (Set{"10.0.1.2", "10.0.1.9"}));
    EXPECT_EQ(keys(s.origNonLocalProcTbl), (Set{"10.0.2.3"}));
    // A later rebuild starts again from the configuration.
    initialize_proclaim(0);
    EXPECT_EQ(keys(s.localProcTbl), (Set{"10.0.1.2", "10.0.1.9"}));
    EXPECT_EQ(Hash_entries(s.nonLocalProcTbl), 1);
}

struct SubnetCase {
    const char *why;
    const char *a, *mask_a, *b, *mask_b;
    int serial_b;  // network b is serial
    bool expected; // both marked
};

TEST_F(Targets, NetworksWhoseAdaptersShareASubnetStopPinging)
{
    const SubnetCase cases[] = {
        {"one /24", "10.0.1.5", "255.255.255.0", "10.0.1.6", "255.255.255.0", 0, true},
        {"different /24s", "10.0.1.5", "255.255.255.0", "10.0.2.6", "255.255.255.0", 0, false},
        {"a mask of zero on one", "10.0.1.5", "0.0.0.0", "10.0.1.6", "255.255.255.0", 0, false},
        {"a mask of zero on the other", "10.0.1.5", "255.255.255.0", "10.0.1.6", "0.0.0.0", 0, false},
        {"a serial network", "10.0.1.5", "255.255.255.0", "10.0.1.6", "255.255.255.0", 1, false},
        {"the wider mask holds the other", "10.0.1.5", "255.255.0.0", "10.0.7.6", "255.255.0.0", 0, true},
        {"an unknown own address", "10.0.1.5", "255.255.255.0", nullptr, "255.255.255.0", 0, false},
    };
    for (const SubnetCase &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &a = net(c.a, {}, {}, 2);
        server_state &b = net(c.b != nullptr ? c.b : "10.0.1.6", {}, {}, 5);
        if (c.b == nullptr)
            b.myself.address = UNKNOWN_IP_ADDR;
        a.subnet_mask = ip(c.mask_a);
        b.subnet_mask = ip(c.mask_b);
        b.nonIpFlag = c.serial_b;
        initialize_disable_ping();
        EXPECT_EQ(a.disable_ping, c.expected ? 1 : 0);
        EXPECT_EQ(b.disable_ping, c.expected ? 1 : 0);
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            EXPECT_EQ(am_group[o].disable_ping, o == 2 || o == 5 ? a.disable_ping : 0);
        TearDown();
    }
}

} // namespace
