// Local adapter discovery on real interfaces of the harness's private network: veth
// pairs, alias labels, an interface down and one up but without carrier. The lists are
// compared with what Debian's ip(8) reports of the same interfaces; the matching with
// configured adapters, the non-IP entries, the limit of the table, the migration's
// service addresses and the hardware addresses of neighbours are checked by hand.
#include <gtest/gtest.h>

#include <tpsv_adapters.h>
#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_machines.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_state.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "tpsv_test_util.h"

namespace {

uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::string dotted(uint32_t a)
{
    char t[16];
    inet_ntop(AF_INET, &a, t, sizeof t);
    return t;
}

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

void sh(const std::string &command)
{
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

// The interfaces of this test's network, made once.
class Interfaces : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *setup = "ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
                            "ip addr add 10.9.0.1/24 dev v0 && ip addr add 10.9.0.5/24 dev v0 label v0:1 && "
                            "ip link add dpn0 type veth peer name dpn1 && ip link set dpn0 mtu 1400 up && "
                            "ip addr add 10.9.1.1/16 dev dpn0 && "
                            "ip link add v2 type veth peer name v3 && ip addr add 10.9.2.1/25 dev v2 && "
                            "ip neigh add 10.9.0.2 lladdr 02:00:00:00:0a:0b dev v0";
        if (system(setup) != 0)
            ADD_FAILURE() << "cannot make the test interfaces";
    }
    void SetUp() override
    {
        tpsv_doubles::reset();
        mon_adapters_init(2 * TPSV_MAX_OFFSETS);
        my_node_number = 0;
    }
    void TearDown() override
    {
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            if (am_group.is_entry_allocated(o))
                am_group.deallocate_entry(o);
            adapter_control[o] = adapter_enabled[o] = 0;
        }
        is_executing_refresh = is_migration_refresh = 0;
        for (GSid_array &l : new_service_list)
            clear_GSid_array(l);
        mon_adapters_init(2 * TPSV_MAX_OFFSETS);
    }
    // A controlled network whose local adapter has the address.
    server_state &network(int k, const char *address)
    {
        am_group.allocate_entry(k, 1);
        server_state &s = am_group[k];
        s.in_use = 1;
        adapter_control[k] = adapter_enabled[k] = 1;
        s.myself.defined = s.myself.address = ip(address);
        mon_adapters_fill(k, ip(address), address, "---");
        init_node_t_hash_queues(k);
        node_t_hash_queues_insert(&s.myself, k);
        return s;
    }
    std::vector<const adapter_info *> listed() const
    {
        std::vector<const adapter_info *> v;
        for (const adapter_info &a : all_adapters)
            if (a.name[0] != '\0')
                v.push_back(&a);
        return v;
    }
};

TEST_F(Interfaces, ListAgreesWithIp)
{
    get_adapter_information();
    // ip -4 -o addr: "<index>: <device> inet <address>/<bits> ... scope ... <label>"
    std::map<std::string, std::pair<std::string, int>> expected; // label -> address, prefix
    std::istringstream lines(run("ip -4 -o addr show"));
    for (std::string l; std::getline(lines, l);) {
        std::istringstream w(l);
        std::string index, dev, inet, cidr;
        w >> index >> dev >> inet >> cidr;
        // The label is the last word before the line's "\\".
        std::istringstream head(l.substr(0, l.find('\\')));
        std::string label;
        for (std::string word; head >> word;)
            label = word;
        const size_t slash = cidr.find('/');
        expected[label] = {cidr.substr(0, slash), atoi(cidr.c_str() + slash + 1)};
    }
    const std::vector<const adapter_info *> got = listed();
    ASSERT_EQ(got.size(), expected.size());
    for (const adapter_info *a : got) {
        SCOPED_TRACE(a->name);
        ASSERT_EQ(expected.count(a->name), 1u);
        EXPECT_EQ(dotted(a->alias_address), expected[a->name].first);
        const int bits = expected[a->name].second;
        EXPECT_EQ(a->subnet_mask, htonl(bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits)));
        std::string device = a->name;
        device = device.substr(0, device.find(':'));
        const std::string link = run("ip -o link show dev " + device);
        const int mtu = atoi(link.substr(link.find(" mtu ") + 5).c_str());
        EXPECT_EQ(static_cast<int>(a->mtu_size), mtu);
        EXPECT_EQ(a->broadcast_capable == Hb_True, link.find("BROADCAST") != std::string::npos);
        EXPECT_EQ((a->flags & IFF_UP) != 0, link.find(",UP") != std::string::npos || link.find("<UP") != std::string::npos);
    }
    // An alias's own address is its label's; the interface's is the primary one.
    for (const adapter_info *a : got) {
        if (strcmp(a->name, "v0:1") == 0) {
            EXPECT_EQ(a->adapter_address, ip("10.9.0.5"));
        }
    }
}

TEST_F(Interfaces, ConfiguredAdaptersMatchTheirInterfaces)
{
    server_state &alias = network(0, "10.9.0.5");
    server_state &quiet = network(1, "10.9.1.1");
    server_state &down = network(4, "10.9.2.1");
    server_state &absent = network(2, "10.9.9.9");
    server_state &member = network(3, "10.9.8.8");
    add_id_to_GSid_array(member.my_group, GSid_t{member.myself.address, 1});
    adapter_control[5] = 0; // not controlled: untouched
    get_adapter_information();
    set_adapter_information();

    EXPECT_STREQ(alias.myself.type, "v0:1");
    EXPECT_STREQ(mon_adapters[0].type, "v0:1"); // "---" takes the name
    EXPECT_EQ(alias.subnet_mask, ip("255.255.255.0"));
    EXPECT_EQ(alias.broadcast_mask, ip("0.0.0.255"));
    EXPECT_EQ(alias.maskbits, 8u);
    EXPECT_EQ(alias.is_adapter_down, Hb_False);
    EXPECT_EQ(alias.is_adapter_quiesced, Hb_False);
    EXPECT_EQ(alias.adapter_not_configured, Hb_False);

    // Up without carrier, and named "dpn": quiesced.
    EXPECT_STREQ(quiet.myself.type, "dpn0");
    EXPECT_EQ(quiet.maskbits, 16u);
    EXPECT_EQ(quiet.is_adapter_down, Hb_False);
    EXPECT_EQ(quiet.is_adapter_quiesced, Hb_True);

    EXPECT_EQ(down.is_adapter_down, Hb_True);
    EXPECT_EQ(down.is_adapter_quiesced, Hb_False);
    EXPECT_EQ(down.maskbits, 7u);

    // Not on this host: with an empty group simply not enabled; in a group disabled.
    EXPECT_EQ(absent.adapter_not_configured, Hb_True);
    EXPECT_EQ(adapter_enabled[2], 0);
    EXPECT_EQ(adapter_control[2], 1) << "only not enabled";
    EXPECT_EQ(member.adapter_not_configured, Hb_True);
    EXPECT_EQ(adapter_control[3], 0) << "disabled: out of control";
    EXPECT_EQ(adapter_enabled[3], 0);
    EXPECT_EQ(tpsv_doubles::disabled_offsets(), std::vector<int>{3}) << "the member's is disabled, the other's not";
}

TEST_F(Interfaces, NonIpNetworksGetEntriesThatAlwaysFit)
{
    server_state &serial = network(6, "10.77.0.6");
    serial.nonIpFlag = 1;
    strcpy(serial.myself.type, "tty0");
    server_state &idle = network(7, "10.77.0.7");
    idle.nonIpFlag = 1;
    idle.myself.address = UNKNOWN_IP_ADDR;
    adapter_enabled[7] = 0; // not enabled and no address yet: no entry
    get_adapter_information();
    const std::vector<const adapter_info *> got = listed();
    const adapter_info *last = got.back();
    EXPECT_STREQ(last->name, "tty0");
    EXPECT_EQ(last->alias_address, ip("10.77.0.6"));
    EXPECT_EQ(last->adapter_address, ip("10.77.0.6"));
    EXPECT_EQ(last->subnet_mask, ip("255.255.0.0"));
    EXPECT_EQ(last->mtu_size, 5000u);
    EXPECT_EQ(last->flags, 65u);
    EXPECT_EQ(last->broadcast_capable, Hb_False);
    int tty = 0;
    for (const adapter_info *a : got)
        tty += strncmp(a->name, "tty", 3) == 0;
    EXPECT_EQ(tty, 1);

    // With more addresses than the table holds, the IP entries give way to it.
    std::string batch;
    for (int i = 0; i < 1100; ++i)
        batch += "addr add 10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "/32 dev v1\n";
    FILE *p = popen("ip -batch -", "w");
    ASSERT_NE(p, nullptr);
    fputs(batch.c_str(), p);
    ASSERT_EQ(pclose(p), 0);
    get_adapter_information();
    EXPECT_EQ(listed().size(), static_cast<size_t>(MAX_ADAPTER_ALIASES));
    EXPECT_STREQ(all_adapters[MAX_ADAPTER_ALIASES - 1].name, "tty0");
    serial.nonIpFlag = 0;
    get_adapter_information();
    EXPECT_EQ(listed().size(), static_cast<size_t>(MAX_ADAPTER_ALIASES));
    EXPECT_STRNE(all_adapters[MAX_ADAPTER_ALIASES - 1].name, "tty0");
    sh("ip addr flush dev v1");
}

TEST_F(Interfaces, MigrationMovesAnAdapterToItsServiceAddress)
{
    // 10.9.0.5 is on v0's label v0:1; the adapter's interface is named as the list or
    // an earlier match named it.
    struct Case {
        const char *why;
        const char *interface;
        std::vector<const char *> services;
        bool other_uses_it;
        int answer;
        const char *logged_code;
    } cases[] = {
        {"no service address configured", "v0:1", {}, false, 0, "2523-229"},
        {"none on the interface", "v0:1", {"10.9.0.77"}, false, 0, "2523-229"},
        {"found on the interface", "v0:1", {"10.9.0.66", "10.9.0.5"}, false, 1, nullptr},
        {"found on a label of the interface", "v0", {"10.9.0.5"}, false, 1, nullptr},
        {"from another label of the interface", "v0:2", {"10.9.0.5"}, false, 1, nullptr},
        {"on another interface", "v2", {"10.9.0.5"}, false, 0, "2523-229"},
        {"on an interface whose name only begins the same", "v", {"10.9.0.5"}, false, 0, "2523-229"},
        {"another network uses it", "v0:1", {"10.9.0.5"}, true, 0, "2523-226"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        tpsv_doubles::reset();
        server_state &s = network(0, "10.9.0.1");
        strcpy(s.myself.type, c.interface);
        s.subnet_mask = ip("255.255.255.0");
        for (const char *svc : c.services)
            add_id_to_GSid_array(new_service_list[0], GSid_t{ip(svc), 0});
        if (c.other_uses_it)
            network(1, "10.9.0.5");
        get_adapter_information();
        uint32_t found = 0;
        tpsvtest::StderrCapture m;
        EXPECT_EQ(is_service_addr_configured_in_adapter(0, &found), c.answer);
        const std::string said = m.text();
        if (c.logged_code != nullptr) {
            EXPECT_NE(said.find(c.logged_code), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("Found service address for boot address 10.9.0.1: 10.9.0.5."), std::string::npos)
                << said;
        }
        if (c.answer == 1) {
            EXPECT_EQ(found, ip("10.9.0.5"));
        }
    }
    // In a migration refresh an adapter that no interface carries moves, then matches.
    TearDown();
    tpsv_doubles::reset();
    server_state &s = network(0, "10.9.0.99");
    strcpy(s.myself.type, "v0:1");
    s.subnet_mask = ip("255.255.255.0");
    add_id_to_GSid_array(new_service_list[0], GSid_t{ip("10.9.0.5"), 0});
    is_executing_refresh = is_migration_refresh = 1;
    get_adapter_information();
    set_adapter_information();
    // The adapter and its table entry moved to the service address, which the second
    // try finds on its interface.
    EXPECT_EQ(s.myself.address, ip("10.9.0.5"));
    EXPECT_EQ(mon_adapters_index_by_address(ip("10.9.0.5")), 0);
    EXPECT_EQ(mon_adapters_index_by_address(ip("10.9.0.99")), 65535);
    EXPECT_STREQ(s.myself.type, "v0:1");
    EXPECT_EQ(s.adapter_not_configured, Hb_False);
    EXPECT_EQ(adapter_control[0], 1) << "under control, enabled once packets come";
}

TEST_F(Interfaces, HardwareAddressesOfNeighbours)
{
    get_adapter_information();
    const std::string neigh = run("ip neigh show 10.9.0.2 dev v0");
    ASSERT_NE(neigh.find("02:00:00:00:0a:0b"), std::string::npos) << neigh;
    GSid_t known{ip("10.9.0.2"), 0}, unknown{ip("10.9.0.3"), 0}, elsewhere{ip("192.0.2.1"), 0};
    EXPECT_STREQ(get_hardware_address(&known), "[2:0:0:0:a:b]");
    EXPECT_STREQ(get_hardware_address(&unknown), "[arp entry not found]");
    EXPECT_STREQ(get_hardware_address(&elsewhere), "[arp entry not found]");
    EXPECT_EQ(get_hardware_address(&known), hardware_address);
}

TEST(InterfaceList, MaskBitsAndTheRecordWalk)
{
    struct {
        const char *mask;
        unsigned bits;
    } masks[] = {{"255.255.255.0", 8}, {"0.0.0.0", 31}, {"255.255.255.255", 0}, {"255.255.0.0", 16},
                 {"255.255.255.128", 7}, {"128.0.0.0", 31}};
    for (const auto &m : masks)
        EXPECT_EQ(mask_to_maskbits(ip(m.mask)), m.bits) << m.mask;

    EXPECT_EQ(IfrLen(), 40);
    ifreq records[4] = {};
    records[0].ifr_addr.sa_family = AF_INET;
    records[1].ifr_addr.sa_family = AF_INET6; // skipped
    records[2].ifr_addr.sa_family = AF_INET;
    records[3].ifr_addr.sa_family = AF_INET; // beyond the length the kernel gave
    ifconf list;
    list.ifc_buf = reinterpret_cast<char *>(records);
    list.ifc_len = 3 * IfrLen() + 12;
    EXPECT_EQ(FirstIfr(list), &records[0]);
    EXPECT_EQ(NextIfr(list, &records[0]), &records[2]);
    EXPECT_EQ(NextIfr(list, &records[2]), nullptr);
    list.ifc_len = 0;
    EXPECT_EQ(FirstIfr(list), nullptr);
}

} // namespace
