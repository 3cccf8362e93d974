// The adapter health library on the real kernel, in the harness's private network: a
// veth pair (nmt0 here with two addresses, nmt1 in the namespace "nmpeer"). Expected
// values come from the kernel itself (its echo reply, the counters "ip -s -j link"
// prints, the routing table "ip route" prints) or are worked by hand (checksums).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include <netmon.h>

namespace {

// Each group of tests drives the netmon library and compares what it reports with a second source.
// The Netmon fixture builds the network once for its suite and calls nmInit with map_fn and a
// temporary log, so its tests share one adapter record, one set of counters and one growing log. A
// test therefore first brings the adapter to a known state with quiet() and peer_silent(), then
// asks for the status. The checksum and echo tests need no nmInit. Definition order matters: the
// final test ends the library's route handling.
const char *const kOwn = "10.3.0.1", *const kAlias = "10.3.9.9", *const kPeer = "10.3.0.2";

uint32_t addr(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Collects standard output in pieces of up to 4096 bytes until end of file. The exit status is
// dropped, and a pipe that cannot be opened gives an empty string.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p != nullptr)
        pclose(p);
    return out;
}

// ASSERT_EQ needs a function returning void. It leaves sh alone on failure: the test is marked
// failed, but the caller carries on with its next line.
void sh(const std::string &cmd) { ASSERT_EQ(0, system(cmd.c_str())) << cmd; }

// Addresses the map function gives network 1; everything else is left alone.
std::set<uint32_t> mapped;
// The number returned shows up as the record's networkID. The -1 is what leaves the loopback
// listed but unsupported.
int map_fn(struct sockaddr_in *a, char *) { return mapped.count(a->sin_addr.s_addr) ? 1 : -1; }

FILE *diag = nullptr;

// Reads the whole log back through the stream the library writes to. The final seek puts the
// position at the end again, so later messages append, and C also requires one between reading and
// writing. Tests note the size beforehand and look at substr(mark) to see new messages alone.
std::string diag_text()
{
    fflush(diag);
    std::string all;
    rewind(diag);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, diag)) > 0)
        all.append(buf, n);
    fseek(diag, 0, SEEK_END);
    return all;
}

class Netmon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // IPv6 sends neighbour and multicast traffic by itself, which would count as received
        // frames and spoil the quiet state. The "default" setting covers interfaces created
        // afterwards, so this precedes the veth pair.
        sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        sh("ip link add nmt0 type veth peer name nmt1 && ip netns add nmpeer && ip link set nmt1 netns nmpeer");
        // A network namespace has its own sysctl values, so the peer's side has to be switched off
        // separately.
        sh("ip netns exec nmpeer sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        sh(std::string("ip addr add ") + kOwn + "/16 brd + dev nmt0 && ip addr add " + kAlias +
           "/16 brd + dev nmt0 label nmt0:1 && ip link set nmt0 up && ip link set lo up");
        sh(std::string("ip netns exec nmpeer sh -c 'ip addr add ") + kPeer + "/16 dev nmt1 && ip link set nmt1 up'");
        // Filled before nmInit so that map_fn knows both addresses from its first call.
        mapped = {addr(kOwn), addr(kAlias)};
        diag = tmpfile();
        ASSERT_EQ(0, nmInit(nullptr, map_fn, diag));
    }
    static void TearDownTestSuite()
    {
        nmClose();
        // Deleting one end of a veth pair removes the other end too.
        system("ip link del nmt0; ip netns del nmpeer");
    }
    // Two samples without traffic: the adapter is quiet.
    static nmAdapter quiet()
    {
        // The state comes from comparing two samples. The first poll absorbs frames that arrived
        // earlier, the second then finds no difference.
        nmPoll();
        nmPoll();
        nmAdapter a = nmGetAdapterByPaddr(addr(kOwn));
        EXPECT_NE(nullptr, a);
        // A missing record yields -99, so the check fails without a null pointer being read.
        EXPECT_EQ(NM_ISTATE_QUIET, a != nullptr ? a->istate : -99);
        return a;
    }
    // Dropping at the output hook lets the peer receive but not answer. ARP needs its own table
    // because the inet family does not cover it, and an ARP reply would already be a received
    // frame.
    static void peer_silent(bool on)
    {
        if (on)
            sh("ip netns exec nmpeer nft 'add table inet q; add chain inet q o { type filter hook output priority 0; "
               "policy drop; }; add table arp q; add chain arp q o { type filter hook output priority 0; policy "
               "drop; }'");
        else // and no address resolution left half-way from the silence
            sh("ip netns exec nmpeer sh -c 'nft delete table inet q; nft delete table arp q; ip neigh flush dev "
               "nmt1' && ip neigh flush dev nmt0");
    }
};

// The expected values hold for a little-endian host. In the last case 0xFFFF + 0xFFFF + 0x0001 =
// 0x1FFFF folds to 0x10000, which must be folded again to 0x0001 before the complement gives
// 0xFFFE.
TEST(NmInCsum, WordsInHostOrderFoldedAndComplemented)
{
    struct Case {
        // A std::string with an explicit length, because two of the inputs contain zero bytes,
        // where a C string would end.
        std::string bytes;
        uint16_t sum;
        const char *why;
    } cases[] = {
        {"abc", 0x3A9E, "an odd last byte shifted left by 8: 0x6261 + 0x6300"},
        {"", 0xFFFF, "nothing: the complement of 0"},
        {std::string("\x00\x01\xf2\x03\xf4\xf5\xf6\xf7", 8), 0x0D22,
         "RFC 1071's example (sum 0xddf2 in network order), read in host order"},
        {std::string("\xff\xff\xff\xff\x01\x00", 6), 0xFFFE, "carries folded back in"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.sum, nmInCsum(c.bytes.data(), static_cast<int>(c.bytes.size()))) << c.why;
}

TEST(NmEcho, TheKernelAnswersOurEchoRequest)
{
    // The loopback of a new network namespace starts down, and this test does not run the fixture
    // that raises it.
    system("ip link set lo up");
    const int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(s, 0);
    unsigned char req[200];
    const int len = nmBuildEchoRequest(req, sizeof req, 0x4242, 7, "THIS IS A NETMON ICMP ECHO. Probing:lo Cycle:7");
    ASSERT_EQ(static_cast<int>(strlen("THIS IS A NETMON ICMP ECHO. Probing:lo Cycle:7")) + 29, len);
    // The stored checksum is the complement of the sum of the rest, so the full sum is 0xFFFF and
    // its complement 0.
    EXPECT_EQ(0, nmInCsum(req, len)) << "a packet with its checksum sums to zero";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr("127.0.0.1");
    ASSERT_EQ(len, sendto(s, req, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    bool answered = false;
    // A raw ICMP socket receives other ICMP packets as well, so up to 20 are examined. The long
    // poll timeout matters only when nothing arrives.
    for (int i = 0; i < 20 && !answered; ++i) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            break;
        unsigned char buf[1024];
        // An IPv4 raw socket delivers the IP header in front of the ICMP message, so the parser
        // has to step over it.
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        uint32_t from = 0;
        uint16_t seq = 0;
        if (n > 0 && nmParseEchoReply(buf, static_cast<int>(n), 0x4242, &from, &seq)) {
            answered = true;
            EXPECT_EQ(addr("127.0.0.1"), from);
            EXPECT_EQ(7, seq);
        }
        // (our own request comes back too: type 8, not taken for a reply)
    }
    close(s);
    EXPECT_TRUE(answered) << "no echo reply: the kernel refused the request (checksum or layout)";
}

TEST(NmEcho, RepliesAreReadOnlyWithinTheirBytes)
{
    // A well-formed reply: 20-byte IP header, ICMP type 0, identifier 0x1234, seq 5.
    unsigned char good[40] = {0x45};
    memcpy(good + 12, "\x0a\x03\x00\x02", 4);
    good[20] = 0;
    const uint16_t id = 0x1234, seq = 5;
    // The ICMP identifier sits at 20 + 4. It is copied in host order, since the parser is given
    // the same unswapped value to compare.
    memcpy(good + 24, &id, 2);
    memcpy(good + 26, &seq, 2);
    unsigned char ihl15[40];
    memcpy(ihl15, good, sizeof ihl15);
    // The low four bits give the header length in 32-bit words: 15 * 4 = 60 bytes, more than the
    // 40 present.
    ihl15[0] = 0x4F;
    unsigned char request[40];
    memcpy(request, good, sizeof request);
    request[20] = 8;
    unsigned char short_ihl[40];
    memcpy(short_ihl, good, sizeof short_ihl);
    // Here the length is 4 * 4 = 16 bytes, less than the smallest IPv4 header.
    short_ihl[0] = 0x44;
    struct Case {
        const unsigned char *bytes;
        int len;
        uint16_t id;
        int expect;
        const char *why;
    } cases[] = {
        {good, 40, id, 1, "an echo reply of ours"},
        {good, 28, id, 1, "exactly the header and 8 ICMP bytes"},
        {good, 24, id, 0, "cut to 24 bytes: the ICMP header does not fit"},
        {ihl15, 40, id, 0, "a header of 15 words in 40 bytes"},
        {short_ihl, 40, id, 0, "a header length below 20"},
        {good, 40, 0x4321, 0, "another identifier"},
        {request, 40, id, 0, "an echo request"},
        {good, 0, id, 0, "nothing"},
    };
    for (const Case &c : cases) {
        uint32_t from = 0;
        uint16_t s = 0;
        EXPECT_EQ(c.expect, nmParseEchoReply(c.bytes, c.len, c.id, &from, &s)) << c.why;
        if (c.expect == 1) {
            EXPECT_EQ(addr(kPeer), from) << c.why;
        }
    }
}

TEST_F(Netmon, AnAliasLabelledInterfaceIsOneRecordFoundByEitherAddress)
{
    nmAdapter a = nmGetAdapterByPaddr(addr(kOwn));
    ASSERT_NE(nullptr, a);
    // Comparing pointers, not contents, proves that both addresses lead to the same record.
    EXPECT_EQ(a, nmGetAdapterByPaddr(addr(kAlias)));
    EXPECT_STREQ("nmt0", a->interfaceName);
    EXPECT_EQ(2, a->nalias);
    EXPECT_EQ(1, a->supported);
    EXPECT_EQ(1, a->monitored);
    EXPECT_EQ(1, a->networkID);
    EXPECT_EQ(nullptr, nmGetAdapterByPaddr(addr("10.3.7.7")));
    EXPECT_EQ(a, nmGetAdapterByName("nmt0"));
    // The loopback is not mapped: listed, unsupported, no status.
    nmAdapter lo = nmGetAdapterByPaddr(addr("127.0.0.1"));
    ASSERT_NE(nullptr, lo);
    EXPECT_EQ(0, lo->supported);
    EXPECT_STREQ("<None>", lo->deviceName);
    EXPECT_EQ(NMSTATUS_NOSTATUS, nmAdapterGetStatus(lo));
    EXPECT_EQ(NMSTATUS_NULL, nmAdapterGetStatus(nullptr));
}

TEST_F(Netmon, CountersAreTheKernels)
{
    system("ip netns exec nmpeer ping -q -c 3 -i 0.2 10.3.0.1 >/dev/null");
    // Leaves time for trailing frames, since the library's sample and the kernel's printout must
    // see the same counters.
    usleep(200000);
    nmPoll();
    nmAdapter a = nmGetAdapterByPaddr(addr(kOwn));
    ASSERT_NE(nullptr, a);
    const std::string ip = run("ip -s -j link show dev nmt0 | python3 -c \"import json,sys; s=json.load(sys.stdin)[0]"
                               "['stats64']; print(*(s[d][k] for d in ('rx','tx') for k in "
                               "('bytes','packets','errors')))\"");
    const adapterStats &n = a->data.now;
    char ours[200];
    // Same order and final newline as the Python print, so the two texts can be compared whole.
    snprintf(ours, sizeof ours, "%u %u %u %u %u %u\n", n.rx_bytes, n.rx_packets, n.rx_error, n.tx_bytes,
             n.tx_packets, n.tx_error);
    EXPECT_EQ(ip, ours);
    // Keeps the comparison from passing on counters that never moved: three pings mean at least
    // three received frames.
    EXPECT_GE(n.rx_packets, 3u);
}

TEST_F(Netmon, StatesFollowFlagsAndReceivedTrafficOnly)
{
    nmAdapter a = nmGetAdapterByPaddr(addr(kOwn));
    ASSERT_NE(nullptr, a);
    sh("ip link set nmt0 down");
    EXPECT_EQ(NMSTATUS_DOWN, nmAdapterGetStatus(a));
    sh("ip link set nmt0 up");
    nm_num_ping_ip = 0;
    // The flags say up again: quiet, and nobody to stimulate it: unknown.
    EXPECT_EQ(NMSTATUS_UNKNOWN, nmAdapterGetStatus(a));
    EXPECT_EQ(NM_ISTATE_QUIET, a->istate);

    // Sending alone never makes it up.
    peer_silent(true);
    quiet();
    // /dev/udp is a feature of bash, which system() does not necessarily start. Even with the peer
    // unresolved, the ARP requests count as sent frames.
    system("bash -c 'for i in 1 2 3 4 5; do echo x > /dev/udp/10.3.0.2/9; done'");
    nmPoll();
    // Without this check the quiet state below would prove nothing, as the frames might never have
    // left.
    EXPECT_GT(a->data.now.tx_packets, a->data.last.tx_packets) << "nothing was sent";
    EXPECT_EQ(NM_ISTATE_QUIET, a->istate) << "transmitted frames counted as life";
    peer_silent(false);

    // A remote address to ping: the answer arrives, the adapter is up.
    quiet();
    uint32_t remote = addr(kPeer);
    // The list points at a local variable, so it is reset before the test returns.
    nm_ping_ip_list = &remote;
    nm_num_ping_ip = 1;
    EXPECT_EQ(NMSTATUS_UP, nmAdapterGetStatus(a));
    nm_ping_ip_list = nullptr;
    nm_num_ping_ip = 0;
}

// "table all" includes the local table, so a route left in any table shows up.
std::string routes() { return run("ip -4 route show table all"); }

TEST_F(Netmon, AStimulationLeavesTheRoutingTableAsItWas)
{
    mkdir("/usr/sbin/cluster", 0755);
    FILE *cf = fopen("/usr/sbin/cluster/netmon.cf", "w");
    ASSERT_NE(nullptr, cf);
    fprintf(cf, "%s\n", kPeer);
    fclose(cf);
    ASSERT_EQ(0, nmReconfigure());
    nmAdapter a = quiet();
    ASSERT_NE(nullptr, a);
    const std::string before = routes();
    const size_t mark = diag_text().size();
    EXPECT_EQ(NMSTATUS_UP, nmAdapterGetStatus(a)) << "the dedicated address answered";
    EXPECT_EQ(before, routes());
    const std::string log = diag_text().substr(mark);
    // By the time routes() is compared the route is gone again, so the log is what proves it was
    // added.
    EXPECT_NE(std::string::npos, log.find("SIOCADDRT,) dest 10.3.0.1 via 10.3.0.2")) << log;
    EXPECT_EQ(std::string::npos, log.find("SIOCADDRT ioctl() failed")) << log;
    EXPECT_NE(std::string::npos, log.find("Point-to-point ping to 10.3.0.2 got a response")) << log;

    // A route that was there is neither replaced nor removed.
    sh("ip route add 10.3.0.1/32 via 10.3.0.2");
    const std::string with_route = routes();
    a = quiet();
    const size_t mark2 = diag_text().size();
    // The status itself does not matter here, just the log and the table.
    nmAdapterGetStatus(a);
    EXPECT_NE(std::string::npos, diag_text().substr(mark2).find("Found conflicting route."));
    EXPECT_EQ(with_route, routes());
    sh("ip route del 10.3.0.1/32 via 10.3.0.2");
}

// Last in this file: it closes the route table for the rest of the process, as the
// end of a module does.
TEST_F(Netmon, ZRoutesOfARunningStimulationGoWithTheEndOfTheProcess)
{
    // 32 dedicated addresses nobody answers: a route lives about 55 ms for each.
    FILE *cf = fopen("/usr/sbin/cluster/netmon.cf", "w");
    ASSERT_NE(nullptr, cf);
    for (int i = 100; i < 132; ++i)
        fprintf(cf, "10.3.0.%d\n", i);
    fclose(cf);
    peer_silent(true);
    ASSERT_EQ(0, nmReconfigure());
    nmAdapter a = quiet();
    ASSERT_NE(nullptr, a);
    const std::string before = routes();
    std::atomic<bool> done{false};
    // The status call blocks while it probes, so it runs in a thread and this one watches the
    // table. With 32 addresses at about 55 ms, routes come and go for roughly 1.8 seconds.
    std::thread stim([&] {
        nmAdapterGetStatus(a);
        done = true;
    });
    bool seen = false;
    // Waits at least 60 seconds in total (12000 * 5 ms), but stops as soon as a route is seen or
    // the stimulation is over.
    for (int i = 0; i < 12000 && !seen && !done; ++i) {
        seen = routes() != before;
        if (!seen)
            usleep(5000);
    }
    // Called while the other thread is still probing. The first comparison shows that the current
    // route went, the one after join() that the thread added no further one.
    nmDeleteStimRoutes();
    EXPECT_TRUE(seen) << "no route was ever added";
    EXPECT_EQ(before, routes()) << "a route outlived the end";
    stim.join();
    EXPECT_EQ(before, routes()) << "a route was added after the end";
    peer_silent(false);
    unlink("/usr/sbin/cluster/netmon.cf");
}

} // namespace
