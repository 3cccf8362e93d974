// The host names of the local interfaces, on a harnessed host with a private network: with
// loopback alone there is none; then 60 interfaces (veth pairs) whose addresses
// /etc/hosts names, one that is down, one address without a name and two addresses of
// one name. Every interface counts, however many there are.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>

#include "sec_test_util.h"

using namespace sectest;

namespace {

std::set<std::string> names(int *rc)
{
    char **list = nullptr;
    int count = 0;
    *rc = sec__get_netifs(&list, &count);
    std::set<std::string> out;
    for (int i = 0; i < count; ++i)
        out.insert(list[i]);
    EXPECT_EQ(out.size(), size_t(count)) << "no name twice";
    sec__free_netifs(count, list);
    return out;
}

int sh(const std::string &cmd)
{
    return system(cmd.c_str());
}

TEST(Netifs, LoopbackAloneHasNoName)
{
    int rc = 0;
    EXPECT_TRUE(names(&rc).empty());
    EXPECT_EQ(rc, 16);
    EXPECT_EQ(error_msg(), 15); // 2650-014
}

TEST(Netifs, EveryInterfaceThatIsUpCounts)
{
    std::ofstream hosts("/etc/hosts", std::ios::app);
    std::set<std::string> expected;
    for (int k = 1; k <= 30; ++k) {
        const std::string a = "10.77." + std::to_string(k) + ".1";
        const std::string b = "10.77." + std::to_string(k) + ".2";
        ASSERT_EQ(sh("ip link add za" + std::to_string(k) + " type veth peer name zb" +
                     std::to_string(k)), 0);
        ASSERT_EQ(sh("ip addr add " + a + "/24 dev za" + std::to_string(k) + " && ip addr add " +
                     b + "/24 dev zb" + std::to_string(k)), 0);
        ASSERT_EQ(sh("ip link set za" + std::to_string(k) + " up && ip link set zb" +
                     std::to_string(k) + " up"), 0);
        hosts << a << " host" << k << "a\n" << b << " host" << k << "b\n";
        expected.insert("host" + std::to_string(k) + "a");
        expected.insert("host" + std::to_string(k) + "b");
    }
    // Down, unnamed, and a second address of a known name.
    ASSERT_EQ(sh("ip link add zc type veth peer name zd && ip addr add 10.78.0.1/24 dev zc && "
                 "ip addr add 10.78.1.1/24 dev zd && ip link set zd up && "
                 "ip addr add 10.79.0.1/24 dev za1"), 0);
    hosts << "10.78.0.1 downhost\n10.79.0.1 host1a\n127.0.0.1 loopname\n";
    hosts.close();
    int rc = -1;
    EXPECT_EQ(names(&rc), expected);
    EXPECT_EQ(rc, 0);
}

} // namespace
