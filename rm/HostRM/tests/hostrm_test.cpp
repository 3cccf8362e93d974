// QOR.SysResRMd end to end under the DIZ daemon on a harnessed node (rmnode, dizcall):
// the host resource as uname, nproc, free and the release file describe the node, the
// host name change that the harvest finds (ConfigChanged and the new Name in one event),
// the device classes over the namespace's veth devices (counters beside iproute2 after a
// ping across, an interface deleted and undefined by a refresh), the public key that
// authd's first start made, and the users and up time.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <ztsec_has.h>

#include "er_daemon_node.h"
#include "hostrm_tools.h"

using ertest::dizcall;
using ertest::first;
using ertest::lines;
using hostrmtest::hex;
using hostrmtest::run;
using hostrmtest::sh;

namespace {

std::string trimmed(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \n"), b = s.find_last_not_of(" \n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The names of a class's resources through the DIZ daemon.
std::set<std::string> names(const std::string &cls)
{
    std::set<std::string> s;
    for (const std::string &a : lines(dizcall({"query", cls, "", "Name"}).out, "attr"))
        if (a.rfind("Name:8:", 0) == 0)
            s.insert(a.substr(7));
    return s;
}

long long rxBytes(const std::string &device)
{
    const std::string j = run("ip -s -j link show " + device);
    const size_t rx = j.find("\"rx\":{\"bytes\":");
    return rx == std::string::npos ? -1 : strtoll(j.c_str() + rx + 14, nullptr, 10);
}

class HostRM : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(sethostname("h1", 2), 0);
        // eth0's peer in a child namespace at 10.9.0.2; the others' peers here, named z...
        peer = hostrmtest::makeDevices();
        ASSERT_GT(peer, 0) << run("ip link");
        hostrmtest::keysByAuthd();
        sh("rm -f /var/run/utmp");
        const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.Host"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite()
    {
        ertest::run({ertest::kRmnode, "down"});
        hostrmtest::dropDevices(peer);
    }
    static inline pid_t peer = -1;
};

TEST_F(HostRM, TheHostAsTheSystemDescribesIt)
{
    const ertest::Run q = dizcall({"query", "QOR.Host", "",
                                   "Name,NumProcessors,RealMemSize,OSName,KernelVersion,Architecture,"
                                   "DistributionName,DistributionVersion,Variety"});
    ASSERT_EQ(q.status, 0) << q.out;
    EXPECT_EQ(lines(q.out, "handle").size(), 1u) << "one host resource\n" << q.out;
    std::istringstream freeB(run("free -b"));
    std::string line, memTotal;
    while (std::getline(freeB, line))
        if (line.rfind("Mem:", 0) == 0)
            std::istringstream(line.substr(4)) >> memTotal;
    std::string debian;
    std::ifstream("/etc/debian_version") >> debian;
    const std::vector<std::string> want = {
        "Name:8:h1",
        "NumProcessors:3:" + trimmed(run("nproc --all")),
        "RealMemSize:4:" + memTotal,
        "OSName:8:" + trimmed(run("uname -s")),
        "KernelVersion:8:" + trimmed(run("uname -r")),
        "Architecture:8:" + trimmed(run("uname -m")),
        "DistributionName:8:Debian",
        "DistributionVersion:8:" + debian,
        "Variety:3:2",
    };
    // The daemon answers in the class's order of the attributes.
    const std::vector<std::string> got = lines(q.out, "attr");
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), std::multiset<std::string>(want.begin(), want.end()))
        << q.out;
}

TEST_F(HostRM, AHostNameChangeIsFoundByTheHarvest)
{
    const std::string out = "/tmp/hostrm_watch.out";
    const pid_t watcher = fork();
    if (watcher == 0) {
        const std::string line = std::string(ertest::kDizcall) +
                                 " watch QOR.Host '' 'ConfigChanged==1' --attrs Name --events 1 --timeout 60 >" + out +
                                 " 2>&1";
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    auto text = [&] {
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ASSERT_TRUE(ertest::eventually([&] { return text().find("regid=") != std::string::npos; })) << text();
    EXPECT_EQ(first(text(), "error"), "0") << text();
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_EQ(sethostname("h2", 2), 0);
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text();
    EXPECT_EQ(lines(text(), "events"), std::vector<std::string>{"1"}) << text();
    // The harvest runs every 20 s: the event, with the Name it notified, comes within one.
    EXPECT_EQ(lines(text(), "attr"), (std::vector<std::string>{"ConfigChanged:3:1", "Name:8:h2"}))
        << text() << "after " << took << " s";
    printf("[ note ] ConfigChanged came %.1f s after the change\n", took);
    EXPECT_EQ(lines(dizcall({"query", "QOR.Host", "", "Name"}).out, "attr"), std::vector<std::string>{"Name:8:h2"});
    ASSERT_EQ(sethostname("h1", 2), 0);
    EXPECT_EQ(dizcall({"refresh", "QOR.Host"}).status, 0);
    EXPECT_EQ(lines(dizcall({"query", "QOR.Host", "", "Name"}).out, "attr"), std::vector<std::string>{"Name:8:h1"})
        << "a refresh reads the host again";
}

TEST_F(HostRM, DevicesOfTheNamespace)
{
    using S = std::set<std::string>;
    EXPECT_EQ(names("QOR.EthernetDevice"), (S{"eth0", "eth1", "eth10"}));
    EXPECT_EQ(names("QOR.TokenRingDevice"), S{"tr0"});
    EXPECT_EQ(names("QOR.FDDIDevice"), S{"fi0"});
    EXPECT_EQ(names("QOR.ATMDevice"), S{"atm0"});

    // eth0's counters as the DIZ daemon reads them, beside iproute2's around a ping.
    const long long before = rxBytes("eth0");
    ASSERT_EQ(sh("ping -c 5 -i 0.2 -W 2 10.9.0.2 >/dev/null"), 0);
    usleep(1100000);
    const ertest::Run q = dizcall({"query-d", "QOR.EthernetDevice", "Name==\"eth0\"", "RecBytes,XmitOverflows"});
    const long long after = rxBytes("eth0");
    ASSERT_EQ(q.status, 0) << q.out;
    const std::vector<std::string> a = lines(q.out, "attr");
    ASSERT_EQ(a.size(), 2u) << q.out;
    EXPECT_EQ(a[0], "XmitOverflows:4:0") << q.out;
    ASSERT_EQ(a[1].rfind("RecBytes:4:", 0), 0u) << q.out;
    const long long bytes = strtoll(a[1].c_str() + 11, nullptr, 10);
    EXPECT_LT(before, bytes) << "the echo replies counted";
    EXPECT_GE(after, bytes);

    // Deleted, then undefined by a refresh; the others stay.
    ASSERT_EQ(sh("ip link del eth10"), 0);
    usleep(1100000);
    EXPECT_EQ(dizcall({"refresh", "QOR.EthernetDevice"}).status, 0);
    EXPECT_EQ(names("QOR.EthernetDevice"), (S{"eth0", "eth1"}));
}

TEST_F(HostRM, ThePublishedKeyIsAuthdsFirst)
{
    char *value = nullptr, *method = nullptr;
    ASSERT_EQ(sec_print_localhost_token(&value, &method), 0);
    sec_host_token_t token = nullptr;
    ASSERT_EQ(sec_get_localhost_token(2, &token), 0);
    const std::string key = std::string("PublicKey:11:{str:") + method + ";str:" + value + "}";
    const std::string binary = "PublicKeyBinary:9:" + hex(token->value, static_cast<size_t>(token->length));
    free(value);
    free(method);
    sec_release_host_token(&token);
    const ertest::Run q = dizcall({"query", "QOR.HostPublic", "", "PublicKey,PublicKeyBinary"});
    EXPECT_EQ(lines(q.out, "attr"), (std::vector<std::string>{key, binary})) << q.out;
}

TEST_F(HostRM, UsersAndUpTime)
{
    const ertest::Run q = dizcall({"query-d", "QOR.Host", "", "NumUsers,UpTime"});
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const std::vector<std::string> a = lines(q.out, "attr");
    ASSERT_EQ(a.size(), 2u) << q.out;
    EXPECT_EQ(a[0], "NumUsers:3:" + trimmed(run("who | wc -l")));
    ASSERT_EQ(a[1].rfind("UpTime:4:", 0), 0u) << q.out;
    // Without utmp at the daemon's start: the kernel's boot time (the value is at most
    // one observation old).
    const long long up = strtoll(a[1].c_str() + 9, nullptr, 10);
    EXPECT_LE(up, static_cast<long long>(uptime) + 2) << q.out;
    EXPECT_GE(up, static_cast<long long>(uptime) - 15) << q.out;
}

// The DIZ command line's listing: resquery asks the DIZ daemon for the attributes'
// definitions first (ResourceHandle's default is null in every class database), then
// the values; the daemon answers both and serves on.
TEST_F(HostRM, ResqueryListsTheHost)
{
    const std::string out = run("/usr/sbin/kestiv/bin/resquery -n -s 'QOR.Host::' -a Name::OSName::ResourceHandle; "
                                "echo \"exit $?\"");
    const std::string head = "Name::h1::OSName::" + trimmed(run("uname -s")) + "::ResourceHandle::";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find("\nexit 0\n"), std::string::npos) << out;
    // The handle's six words, as the DIZ daemon still gives them to dizcall.
    auto words = [](std::string text) {
        for (char &c : text)
            if (c == ',')
                c = ' ';
        std::vector<unsigned long> v;
        std::istringstream in(text);
        std::string w;
        while (in >> w && v.size() < 6)
            v.push_back(strtoul(w.c_str(), nullptr, 16));
        return v;
    };
    const std::vector<unsigned long> listed = words(out.substr(head.size()));
    EXPECT_EQ(listed.size(), 6u) << out;
    EXPECT_EQ(listed, words(first(dizcall({"query", "QOR.Host", "", "Name"}).out, "handle"))) << out;
}

} // namespace
