// libsysstat over the real files of the test's harnessed node and network namespace,
// each figure beside what Debian's tools read of the same source around it: procps's
// vmstat -s (processor ticks, paging, swapping) and free -b (memory and swap), the
// kernel's /proc/loadavg, utmp files of struct utmp records, veth devices and frames sent
// on one of them (its neighbour, whose name is one digit shorter, stays still), and
// strace's count of the opens of /proc/net/dev.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sysstat.h>

#include "hostrm_tools.h"

using hostrmtest::run;
using hostrmtest::sh;
using hostrmtest::vmstatS;

namespace {

struct Groups {
    alignas(8) unsigned char g0[128], g1[64], g2[16], g3[24];
    void *b[4] = {g0, g1, g2, g3};
};

void writeUtmp(const std::vector<std::pair<short, std::string>> &records, int32_t bootTime)
{
    std::string file;
    for (const auto &r : records) {
        struct utmp u;
        memset(&u, 0, sizeof u);
        u.ut_type = r.first;
        strncpy(u.ut_user, r.second.c_str(), sizeof u.ut_user);
        u.ut_tv.tv_sec = r.first == BOOT_TIME ? bootTime : 1700000000;
        file.append(reinterpret_cast<const char *>(&u), sizeof u);
    }
    sh("rm -rf /var/run/utmp");
    std::ofstream("/var/run/utmp", std::ios::binary) << file;
}

class Sysstat : public ::testing::Test {
protected:
    void SetUp() override { mt_init(); }
    void TearDown() override { mt_term(); }
};

TEST_F(Sysstat, GroupSizesAndResults)
{
    const int sizes[] = {112, 64, 12, 24, 0};
    for (int g = 0; g < 5; ++g)
        EXPECT_EQ(mt_get_datagroup_size(g), sizes[g]) << "group " << g;
    EXPECT_EQ(mt_get_datagroup_size(-1), 0);
    EXPECT_EQ(mt_get_nddstat_size(), 112);
    Groups g;
    EXPECT_EQ(mt_get_datagroup(0, g.b), 0);
    EXPECT_EQ(mt_get_datagroup(1, g.b), 0);
    EXPECT_EQ(mt_get_datagroup(3, g.b), 3);
    EXPECT_EQ(mt_get_datagroup(4, g.b), -1);
    EXPECT_EQ(mt_get_datagroup(-1, g.b), -1);
    // The library needs nothing but the C library (its threads are in it); a sanitized
    // build also takes the sanitizers' runtimes and what they need.
    const std::string needed = run("readelf -d /usr/lib/libsysstat.so.1 | grep NEEDED");
    if (needed.find("libasan") == std::string::npos)
        EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
}

TEST_F(Sysstat, ProcessorAndPagingBesideVmstat)
{
    const long kibPerPage = sysconf(_SC_PAGESIZE) / 1024;
    const auto before = vmstatS();
    Groups g;
    ASSERT_EQ(mt_get_datagroup(1, g.b), 0);
    const auto after = vmstatS();
    mt_cpu_times t;
    ASSERT_EQ(mt_get_total_cputimes(g.b, &t), 0);
    auto within = [&](unsigned long long v, std::initializer_list<const char *> labels, const char *what,
                      long divisor = 1) {
        unsigned long long lo = 0, hi = 0;
        for (const char *l : labels) {
            ASSERT_TRUE(before.count(l)) << l;
            lo += before.at(l);
            hi += after.at(l);
        }
        EXPECT_LE(lo / divisor, v) << what;
        EXPECT_GE(hi / divisor, v) << what;
    };
    within(t.user, {"non-nice user cpu ticks", "nice user cpu ticks"}, "user");
    within(t.kernel, {"system cpu ticks", "IRQ cpu ticks", "softirq cpu ticks"}, "kernel");
    within(t.wait, {"IO-wait cpu ticks"}, "wait");
    within(t.idle, {"idle cpu ticks"}, "idle");
    within(mt_get_pagein_count(g.b), {"K paged in"}, "pages paged in", kibPerPage);
    within(mt_get_pageout_count(g.b), {"K paged out"}, "pages paged out", kibPerPage);
    within(mt_get_pgsp_pagein_count(g.b), {"pages swapped in"}, "swapped in");
    within(mt_get_pgsp_pageout_count(g.b), {"pages swapped out"}, "swapped out");
}

TEST_F(Sysstat, MemoryBesideFree)
{
    Groups g;
    ASSERT_EQ(mt_get_datagroup(0, g.b), 0);
    // free -b: "Mem:  total used ..." and "Swap: total used free".
    std::istringstream in(run("free -b"));
    std::string line;
    unsigned long long memTotal = 0, swapTotal = 0, swapFree = 0;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string label;
        l >> label;
        if (label == "Mem:")
            l >> memTotal;
        else if (label == "Swap:") {
            unsigned long long used;
            l >> swapTotal >> used >> swapFree;
        }
    }
    ASSERT_GT(memTotal, 0u);
    const zt_uint64_t page = static_cast<zt_uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(mt_get_total_ram(g.b), memTotal) << "bytes, with the record's memory unit";
    EXPECT_EQ(mt_get_total_pages(g.b), memTotal / page) << "64-bit division above 4 GiB";
    EXPECT_LE(mt_get_free_pages(g.b), mt_get_total_pages(g.b));
    EXPECT_EQ(mt_get_total_swap(g.b), swapTotal / page);
    EXPECT_LE(mt_get_free_swap(g.b), mt_get_total_swap(g.b));
}

TEST_F(Sysstat, LoadAveragesAsTheKernelWritesThem)
{
    auto read = [] {
        std::ifstream in("/proc/loadavg");
        double a[3];
        in >> a[0] >> a[1] >> a[2];
        return std::vector<double>{a[0], a[1], a[2]};
    };
    const auto before = read();
    Groups g;
    ASSERT_EQ(mt_get_datagroup(3, g.b), 3);
    const auto after = read();
    const std::vector<double> got = {mt_get_load_avg_1(g.b), mt_get_load_avg_5(g.b), mt_get_load_avg_15(g.b)};
    EXPECT_TRUE(got == before || got == after) << got[0] << " " << got[1] << " " << got[2];
}

TEST_F(Sysstat, UsersAndBootTime)
{
    Groups g;
    sh("rm -rf /var/run/utmp");
    EXPECT_EQ(mt_get_datagroup(2, g.b), -1) << "no file";
    EXPECT_EQ(mt_get_boottime(), -1);
    writeUtmp({}, 0);
    ASSERT_EQ(mt_get_datagroup(2, g.b), 0);
    EXPECT_EQ(mt_get_num_users(g.b), 0);
    EXPECT_EQ(mt_get_boottime(), 0) << "no boot record";
    writeUtmp({{BOOT_TIME, "reboot"}, {USER_PROCESS, "ann"}, {LOGIN_PROCESS, "LOGIN"}, {USER_PROCESS, "bob"},
               {USER_PROCESS, ""}},
              1700001234);
    ASSERT_EQ(mt_get_datagroup(2, g.b), 0);
    EXPECT_EQ(mt_get_num_users(g.b), 2);
    zt_int64_t boot;
    memcpy(&boot, g.g2 + 4, 8);
    EXPECT_EQ(boot, 1700001234);
    EXPECT_EQ(mt_get_boottime(), 1700001234);
    // A file that cannot be read (a directory opens, its read fails).
    sh("rm -rf /var/run/utmp && mkdir /var/run/utmp");
    EXPECT_EQ(mt_get_datagroup(2, g.b), -1);
    EXPECT_EQ(mt_get_boottime(), -1);
    sh("rm -rf /var/run/utmp");
}

// The device records of the namespace by name.
std::map<std::string, mt_nddstat> devices()
{
    std::vector<mt_nddstat> r(64);
    int count = 0;
    EXPECT_EQ(mt_get_nddstats(r.data(), 64, &count), 0);
    std::map<std::string, mt_nddstat> m;
    for (int i = 0; i < count && i < 64; ++i)
        m[mt_get_nddstat_name(r.data(), i)] = r[static_cast<size_t>(i)];
    return m;
}

// Sends n broadcast frames of `size` bytes out of a device.
void sendFrames(const char *device, int n, size_t size)
{
    const int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    ASSERT_GE(s, 0);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(device));
    to.sll_halen = 6;
    memset(to.sll_addr, 0xff, 6);
    std::vector<unsigned char> frame(size, 0);
    memset(frame.data(), 0xff, 6);                // to everyone
    frame[12] = 0x88, frame[13] = 0xb5;           // a local experimental type
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(frame.size()));
    close(s);
}

TEST_F(Sysstat, DevicesAndTheirHandles)
{
    // eth10 before eth1 in the file (made first); both quiet but for what is sent here.
    for (const char *d : {"eth10", "eth1"}) {
        const std::string peer = std::string("z") + (d + 3);
        ASSERT_EQ(sh(std::string("ip link add ") + d + " type veth peer name " + peer + " && ip link set " + d +
                     " addrgenmode none && ip link set " + peer + " addrgenmode none && ip link set " + d +
                     " up && ip link set " + peer + " up"),
                  0);
    }
    usleep(1100000); // the library's text is at most a second old
    auto before = devices();
    ASSERT_TRUE(before.count("eth1") && before.count("eth10") && before.count("lo"));
    const zt_uint64_t eth1 = before["eth1"].handle, eth10 = before["eth10"].handle;
    EXPECT_NE(eth1, eth10);
    sendFrames("eth10", 7, 100);
    usleep(1100000);
    mt_nddstat r;
    memset(&r, 0, sizeof r);
    ASSERT_EQ(mt_get_nddstat(&r, eth1), 0);
    EXPECT_STREQ(r.name, "eth1");
    EXPECT_EQ(mt_get_nddstat_opackets(&r), before["eth1"].opackets) << "eth1's own line, not eth10's";
    EXPECT_EQ(mt_get_nddstat_obytes(&r), before["eth1"].obytes);
    memset(&r, 0, sizeof r);
    ASSERT_EQ(mt_get_nddstat(&r, eth10), 0);
    EXPECT_STREQ(r.name, "eth10");
    EXPECT_EQ(mt_get_nddstat_opackets(&r), before["eth10"].opackets + 7);
    EXPECT_EQ(mt_get_nddstat_obytes(&r), before["eth10"].obytes + 700);
    EXPECT_EQ(mt_get_nddstat_xmitque_ovf(&r), 0);
    // The counters beside iproute2's.
    const std::string ip = run("ip -s -j link show eth10");
    const std::string want = "\"packets\":" + std::to_string(mt_get_nddstat_opackets(&r));
    EXPECT_NE(ip.find(want), std::string::npos) << want << "\n" << ip;

    // A device gone: its handle leaves a cleared record cleared.
    ASSERT_EQ(sh("ip link del eth1"), 0);
    usleep(1100000);
    memset(&r, 0, sizeof r);
    ASSERT_EQ(mt_get_nddstat(&r, eth1), 0);
    EXPECT_STREQ(r.name, "");
    EXPECT_EQ(mt_get_nddstat(&r, 0), -1);

    // Started afresh, the library reads the same figures, under new handles.
    mt_term();
    mt_init();
    auto again = devices();
    EXPECT_EQ(again["eth10"].opackets, before["eth10"].opackets + 7);
    EXPECT_NE(again["eth10"].handle, eth10);
    memset(&r, 0, sizeof r);
    ASSERT_EQ(mt_get_nddstat(&r, eth10), 0);
    EXPECT_STREQ(r.name, "") << "a handle of before the restart names nothing";
    sh("ip link del eth10");
}

TEST_F(Sysstat, TwoReadsWithinASecondOpenTheFileOnce)
{
    const char *probe = getenv("SYSSTAT_PROBE");
    ASSERT_NE(probe, nullptr);
    // The leak check of a sanitized probe cannot run under ptrace.
    const std::string out = run(std::string("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                                            "strace -f -e trace=openat -o /tmp/sysstat.strace ") +
                                probe + " nddstats 2 && grep -c /proc/net/dev /tmp/sysstat.strace");
    // Two counts, then the number of opens.
    std::istringstream in(out);
    int a = 0, b = 0, opens = 0;
    in >> a >> b >> opens;
    EXPECT_GT(a, 0) << out;
    EXPECT_EQ(a, b) << out;
    EXPECT_EQ(opens, 1) << out;
}

} // namespace
