// The host resource manager's classes in process over a real rm_init, in a harnessed node
// with a network namespace of its own, each answer kept whole: the host's dynamic figures
// beside procps (vmstat -s, free -b), the kernel's /proc/loadavg and /proc/uptime and
// utmp files written by utmpdump -r (read by who); the identifier and variety refusals of
// monitoring; the processor percentages; the DIZ daemon's mode; the factory table; a set
// Name put back by a refresh. The device classes over veth devices (one with its peer in
// a child namespace, pinged across) beside iproute2, and their harvest. The host key
// class over the key files authd makes at its first start, beside the host-token
// functions.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <ztsec_has.h>

#include "HostPublicRccp.h"
#include "HostRMRmcp.h"
#include "HostRccp.h"
#include "NetDeviceRccp.h"
#include "hostrm_inproc.h"
#include "hostrm_tools.h"

using namespace hostrmtest;
using namespace kestiv_rmf;

namespace {

const std::string kTrace = "/tmp/hostrm_class_test.trace";

// The resource objects of a class.
std::vector<RMRcp *> resources(RMRccp *c)
{
    std::vector<RMRcp *> v;
    // The lambda captures nothing, so it converts to a plain function pointer, and the vector has
    // to travel through the void pointer. Returning 1 keeps the enumeration going: the Ethernet
    // test gets three resources from one call.
    c->enumerateRcps(
        [](void *arg, RMRcp *r, int) {
            static_cast<std::vector<RMRcp *> *>(arg)->push_back(r);
            return 1;
        },
        &v);
    return v;
}

// Starts monitoring at the default interval of 60 seconds and returns the answers of that one
// request. The response object writes into the local Answers and deletes itself at
// responseComplete, so nothing is freed here. The check on complete matters because the Answers is
// returned by value: an answer that came later would have nowhere to go.
Answers start(RMRcp *r, const std::vector<int> &ids)
{
    Answers a;
    auto m = monitored(ids);
    r->startMonitoringResourceAttrs(new Values(&a), m.data(), static_cast<unsigned int>(m.size()));
    EXPECT_TRUE(a.complete);
    return a;
}

// The ids are taken by value because the call wants a pointer to non-const int, and the copy
// provides one. Completion is not checked here; callers that care compare the whole text, which
// ends in "complete".
Answers stop(RMRcp *r, std::vector<int> ids)
{
    Answers a;
    r->stopMonitoringResourceAttrs(new Ids(&a), ids.data(), static_cast<unsigned int>(ids.size()));
    return a;
}

Answers get(RMRcp *r, std::vector<int> ids)
{
    Answers a;
    r->getAttributeValues(new Values(&a), ids.data(), static_cast<unsigned int>(ids.size()));
    return a;
}

class Node : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // node_setup sets the trace environment variables and builds the class database, so it
        // comes before the trace is started.
        ASSERT_EQ(node_setup(kTrace), 0);
        rmsk::startTrace("_HOD");
        hostrm::bindErrors();
    }
    void SetUp() override
    {
        // The stored tables go before the control point is made, so each test begins with an empty
        // registry tree. gtest builds a new fixture object for each test, so rmcp is null here and
        // the delete in restart does nothing.
        ASSERT_EQ(fresh_tree(), 0);
        restart();
    }
    void TearDown() override
    {
        delete rmcp;
        rmcp = nullptr;
    }
    // A new control point (the classes made again from the stored tables).
    void restart()
    {
        // The old control point goes before the new one is made, so two never exist side by side.
        // The registry tree is left alone, which is what lets a test see what a later start makes
        // of stored rows. Class and resource pointers fetched earlier belong to the old control
        // point and have to be fetched again.
        delete rmcp;
        rmcp = new hostrm::HostRMRmcp("QOR.SysResRM", 1);
    }
    RMRccp *make(const char *name)
    {
        cu_error_t *err = nullptr;
        RMRccp *c = rmcp->createRCCP(const_cast<char *>(name), &err);
        // The error's text goes into the failure message first; the error itself is released just
        // below, so callers of make never own one.
        EXPECT_NE(c, nullptr) << name << ": " << errorText(err);
        if (err)
            cu_rel_error_1(err);
        return c;
    }
    hostrm::HostRcp *host()
    {
        // Uses the host class if this control point already has it and creates it otherwise, so a
        // test may call host() again after restart().
        RMRccp *c = rmcp->findRccpByName("QOR.Host");
        if (!c)
            c = make("QOR.Host");
        auto v = resources(c);
        EXPECT_EQ(v.size(), 1u);
        // The cast gives null for a resource of another type, as the empty list does, so callers
        // assert on the pointer before they use it.
        return v.empty() ? nullptr : dynamic_cast<hostrm::HostRcp *>(v[0]);
    }

    hostrm::HostRMRmcp *rmcp = nullptr;
};

// ---- the host ----

TEST_F(Node, MonitoringRefusesIdsOutsideTheTableAndTheVariety)
{
    hostrm::HostRcp *h = host();
    ASSERT_NE(h, nullptr);
    // Both refusals carry the same message and differ in the code: 0x18000 for an id outside the
    // table (53, -1), 0x10015 for an id that is in the table but not in this host's variety (1,
    // 33, 48).
    const std::string invalid = " 0x18000 2634-000 Attribute identifier is not valid.";
    const std::string other = " 0x10015 2634-000 Attribute identifier is not valid.";
    struct Case {
        int id;
        std::string start, stop, why;
    } cases[] = {
        {33, "error 33" + other, "id 33" + other, "KMemNumMbuf: variety 1 only"},
        {1, "error 1" + other, "id 1" + other, "ProcRunQueue: variety 1 only"},
        {48, "error 48" + other, "id 48" + other, "the last of variety 1"},
        {53, "error 53" + invalid, "id 53" + invalid, "one past the table"},
        {-1, "error -1" + invalid, "id -1" + invalid, "negative"},
    };
    // Start and stop refuse the same ids through different response calls, hence "error ID" from
    // the first and "id ID" from the second.
    for (const Case &c : cases) {
        EXPECT_EQ(start(h, {c.id}).text(), c.start + "\ncomplete\n") << c.why;
        EXPECT_EQ(stop(h, {c.id}).text(), c.stop + "\ncomplete\n") << c.why;
    }
    // In one request: each refusal answered, the rest reported once each, in order.
    const Answers a = start(h, {53, 0, 33, 52, 0});
    // The request was 53, 0, 33, 52, 0. Both refusals come before the values, although 33 stands
    // after the first 0, and the repeated 0 adds no second value line.
    EXPECT_EQ(a.text(), "error 53" + invalid + "\nerror 33" + other + "\nvalue 0 0\nvalue 52 1\ncomplete\n");
    EXPECT_EQ(stop(h, {0, 52, 7}).text(), "id 0 ok\nid 52 ok\nid 7 ok\ncomplete\n") << "7 not monitored: no error";
    EXPECT_EQ(h->getVariety(), 2);
}

TEST_F(Node, FiguresBesideProcpsAndTheKernel)
{
    hostrm::HostRcp *h = host();
    ASSERT_NE(h, nullptr);
    // vmstat -s gives paging in KiB while the attributes count pages. With pages of 4096 bytes the
    // divisor is 4, so 4000 K paged in is 1000 pages.
    const long kibPerPage = sysconf(_SC_PAGESIZE) / 1024;
    auto loadavg = [] {
        std::ifstream in("/proc/loadavg");
        std::string a, b, c;
        in >> a >> b >> c;
        // Joined by commas because that is how an array value is printed, so one splitter can read
        // both texts.
        return a + "," + b + "," + c;
    };
    // The system keeps running during the test, so an exact match cannot be asked for. The
    // counters grow, so a reading taken before and one taken after enclose the attribute's value.
    const auto before = vmstatS();
    const std::string loadBefore = loadavg();
    const Answers a = start(h, {14, 15, 17, 18, 7, 8, 9, 10, 49, 3, 4, 5, 6, 11});
    const std::string loadAfter = loadavg();
    const auto after = vmstatS();
    EXPECT_EQ(a.errors(), 0) << a.text();
    auto within = [&](int id, const char *label, long divisor) {
        // Integer division keeps the order of its operands, so the enclosure holds in pages as it
        // does in KiB.
        EXPECT_LE(static_cast<long long>(before.at(label) / divisor), a.i64(id)) << label << "\n" << a.text();
        EXPECT_GE(static_cast<long long>(after.at(label) / divisor), a.i64(id)) << label << "\n" << a.text();
    };
    within(14, "K paged in", kibPerPage);
    within(15, "K paged out", kibPerPage);
    within(17, "pages swapped in", 1);
    within(18, "pages swapped out", 1);
    const double sum = a.f64(7) + a.f64(8) + a.f64(9) + a.f64(10);
    EXPECT_NEAR(sum, 100, 0.01) << a.text();
    // The kernel writes two decimals; the printed doubles read back the same numbers.
    auto numbers = [](const std::string &t) {
        std::vector<double> v;
        std::istringstream in(t);
        std::string x;
        while (std::getline(in, x, ','))
            v.push_back(strtod(x.c_str(), nullptr));
        return v;
    };
    // The kernel may renew the load averages between the two readings, so a match with either one
    // is accepted. Numbers are compared rather than text, since "0.50" and a double printed with
    // 17 digits differ as strings.
    EXPECT_TRUE(numbers(a.of(49)) == numbers(loadBefore) || numbers(a.of(49)) == numbers(loadAfter))
        << a.of(49) << " / " << loadBefore << " / " << loadAfter;
    // Swap: free -b's totals; without swap nothing of it is used.
    std::istringstream free(run("free -b"));
    std::string line;
    unsigned long long swapTotal = 1;
    while (std::getline(free, line))
        if (line.rfind("Swap:", 0) == 0)
            swapTotal = strtoull(line.c_str() + 5, nullptr, 10);
    // The line's first number is the total in bytes and strtoull stops after it. A total of
    // 2147479552 with 4096-byte pages is expected as 524287 pages.
    const zt_uint64_t page = static_cast<zt_uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(static_cast<unsigned long long>(a.i64(3)), swapTotal / page);
    if (swapTotal == 0) {
        EXPECT_EQ(a.of(5), "0");
        EXPECT_EQ(a.of(6), "100");
    } else {
        EXPECT_NEAR(a.f64(5) + a.f64(6), 100, 1e-9);
    }
    EXPECT_GE(a.i64(11), 0);
    EXPECT_LE(a.i64(11), 100);
}

TEST_F(Node, ProcessorPercentagesOfTheTicksBetweenTwoReadings)
{
    hostrm::HostRcp *h = host();
    ASSERT_NE(h, nullptr);
    // The counters are {idle, user, kernel, wait}; the percentages idle, wait, user, kernel.
    struct Case {
        // The rows are successive readings of one host object, and each is measured against the
        // row above, so their order matters. Third row against second: idle 10, user 10, kernel
        // 20, wait 0, together 40 ticks, hence 25, 25, 50 and 0 percent. In the fourth row idle
        // falls from 1010 to 1005 and counts as 0, which leaves three equal deltas of 10. The
        // second row has no ticks at all and must give 100 percent idle rather than a division by
        // zero.
        mt_cpu_times now;
        double idle, wait, user, kernel;
        std::string why;
    } cases[] = {
        {{1000, 100, 200, 50}, 100 - (100 + 200 + 50) * 100.0 / 1350, 50 * 100.0 / 1350,
         100 * 100.0 / 1350, 200 * 100.0 / 1350, "the first: the ticks since boot"},
        {{1000, 100, 200, 50}, 100, 0, 0, 0, "no ticks in between"},
        {{1010, 110, 220, 50}, 25, 0, 25, 50, "wait unchanged"},
        {{1005, 120, 230, 60}, 0, 100.0 / 3, 100.0 / 3, 100.0 / 3, "idle went back: its delta is 0"},
        {{1015, 120, 230, 60}, 100, 0, 0, 0, "only idle"},
    };
    for (const Case &c : cases) {
        double pct[4];
        // Nothing has called computeCpuSum on this object yet, so the first reading is measured
        // from zero: 1350 ticks in all.
        h->computeCpuSum(&c.now, pct);
        EXPECT_NEAR(pct[0], c.idle, 1e-9) << c.why;
        EXPECT_NEAR(pct[1], c.wait, 1e-9) << c.why;
        EXPECT_NEAR(pct[2], c.user, 1e-9) << c.why;
        EXPECT_NEAR(pct[3], c.kernel, 1e-9) << c.why;
    }
}

TEST_F(Node, TheDizDaemonsModeAsActiveMgtScopes)
{
    // Before the host class exists the mode is kept all the same.
    rmcp->asyncError(RM_ASYNC_INFORMATION, 0x1001, nullptr);
    EXPECT_EQ(rmcp->getDizMode(), 1u);
    hostrm::HostRcp *h = host();
    ASSERT_NE(h, nullptr);
    struct Case {
        // The rows build on each other. The codes 0x1000 to 0x1003 give 1, 3, 5 and 7, that is,
        // twice the low digit plus one. The four rows after them must be ignored, because of the
        // code or of the warning level, and so still show the 7 left by 0x1003. 0x1004 then brings
        // the value back to 1.
        rm_async_error_level_t level;
        int code;
        std::string value;
    } cases[] = {
        {RM_ASYNC_INFORMATION, 0x1000, "1"}, {RM_ASYNC_INFORMATION, 0x1001, "3"},
        {RM_ASYNC_INFORMATION, 0x1002, "5"}, {RM_ASYNC_INFORMATION, 0x1003, "7"},
        {RM_ASYNC_INFORMATION, 0x1008, "7"}, {RM_ASYNC_ERROR_WARNING, 0x1001, "7"},
        {RM_ASYNC_INFORMATION, 0x0fff, "7"}, {RM_ASYNC_INFORMATION, 0x1007, "7"},
        {RM_ASYNC_INFORMATION, 0x1004, "1"},
    };
    for (const Case &c : cases) {
        rmcp->asyncError(c.level, c.code, nullptr);
        // Starting an attribute that is already monitored reports its current value again, so no
        // stop is needed between the rows.
        EXPECT_EQ(start(h, {52}).of(52), c.value) << std::hex << c.code << " level " << c.level;
    }
}

TEST_F(Node, TheFactoryTable)
{
    cu_error_t *err = nullptr;
    // A refused name gives both a null class and an error object, which the caller has to release.
    EXPECT_EQ(rmcp->createRCCP(const_cast<char *>("QOR.Foo"), &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(errorText(err),
              "0x10007 2634-008 Resource class name \"QOR.Foo\" is not recognized by this resource manager.");
    cu_rel_error_1(err);
    // Any order builds exactly the class named.
    for (const char *name : {"QOR.Host", "QOR.ATMDevice", "QOR.Program", "QOR.TokenRingDevice"}) {
        RMRccp *c = make(name);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->getResourceClassName(), name);
    }
}

TEST_F(Node, ASetNameIsPutBackByARefresh)
{
    hostrm::HostRcp *h = host();
    ASSERT_NE(h, nullptr);
    char name[256];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_EQ(get(h, {0}).of(0), name);
    // The two calls number their attributes apart: id 0 is the Name for get, but a dynamic
    // attribute for start, whose value here is 0.
    EXPECT_EQ(start(h, {0}).of(0), "0");
    rm_attribute_value_t v{0, ZT_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char *>("renamed");
    Answers set;
    h->setAttributeValues(new Ids(&set), &v, 1);
    // An accepted attribute gets no line of its own; a refused one, as with id 4 below, is
    // answered with its id and error.
    EXPECT_EQ(set.text(), "complete\n");
    EXPECT_EQ(get(h, {0}).of(0), "renamed");
    rm_attribute_value_t ro{4, ZT_UINT32, {}};
    Answers refused;
    h->setAttributeValues(new Ids(&refused), &ro, 1);
    EXPECT_EQ(refused.text(), "id 4 0x10005 2634-005 Attribute \"NumProcessors\" is read-only and cannot be set.\ncomplete\n");
    Answers refresh;
    // The Simple object deletes itself once it has answered, so each refresh needs a new one.
    rmcp->findRccpByName("QOR.Host")->refreshConfig(new Simple(&refresh));
    EXPECT_EQ(refresh.text(), "simple ok\n");
    EXPECT_EQ(get(h, {0}).of(0), name);
    stop(h, {0});
}

// The utmp file, as utmpdump -r writes it from its text: a boot record and two users.
void writeUtmp(time_t boot)
{
    // The time is broken down with gmtime_r, so the fixed offset +00:00 in the text is true
    // whatever the local time zone.
    auto stamp = [](time_t t) {
        char b[64];
        struct tm tm;
        gmtime_r(&t, &tm);
        strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S,000000+00:00", &tm);
        return std::string(b);
    };
    // utmpdump reads the process id as five digits.
    char pid[16];
    // The test's own process id is used, so both user records point at a process that is alive
    // while the file is read.
    snprintf(pid, sizeof pid, "%05d", static_cast<int>(getpid()));
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the text file before the shell below reads it. The leading [2] marks a boot record and [7] a
    // user process.
    std::ofstream("/tmp/utmp.txt")
        << "[2] [00000] [~~  ] [reboot  ] [~           ] [                    ] [0.0.0.0        ] [" << stamp(boot)
        << "]\n"
        << "[7] [" << pid << "] [ts/1] [ann     ] [pts/1       ] [                    ] [0.0.0.0        ] ["
        << stamp(boot + 60) << "]\n"
        << "[7] [" << pid << "] [ts/2] [bob     ] [pts/2       ] [                    ] [0.0.0.0        ] ["
        << stamp(boot + 120) << "]\n";
    ASSERT_EQ(shell("utmpdump -r </tmp/utmp.txt >/var/run/utmp 2>/dev/null"), 0);
}

TEST_F(Node, UsersAndUpTime)
{
    // Without utmp: the kernel's boot time.
    ASSERT_EQ(shell("rm -f /var/run/utmp"), 0);
    // The utmp file is removed before the host class is made, so the boot time cannot come from a
    // file left behind.
    hostrm::HostRcp *h = host();
    ASSERT_NE(h, nullptr);
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    Answers a = start(h, {50, 51});
    EXPECT_NEAR(static_cast<double>(a.i64(51)), uptime, 2.0) << a.text();
    EXPECT_EQ(a.of(50), "0") << "nobody without utmp";
    stop(h, {50, 51});

    // With a boot record an hour and a half ago and two users, at the next start.
    const time_t boot = time(nullptr) - 5400;
    writeUtmp(boot);
    restart();
    h = host();
    ASSERT_NE(h, nullptr);
    const time_t before = time(nullptr);
    a = start(h, {50, 51});
    const time_t after = time(nullptr);
    const std::string who = run("who | wc -l");
    // The count goes through strtol and back to a string to drop the line end that wc prints.
    EXPECT_EQ(a.of(50), std::to_string(strtol(who.c_str(), nullptr, 10))) << run("who");
    EXPECT_EQ(a.of(50), "2");
    // The clock may tick during the request, so the value has to lie between the two ages,
    // normally 5400 or a little more.
    EXPECT_GE(a.i64(51), static_cast<long long>(before - boot));
    EXPECT_LE(a.i64(51), static_cast<long long>(after - boot));
    stop(h, {50, 51});
    // The file is shared by the tests of this program, so it is removed for those that follow.
    ASSERT_EQ(shell("rm -f /var/run/utmp"), 0);
}

// ---- network devices ----

// The devices of the namespace (makeDevices: eth0's peer, pinged, in a child namespace).
class Devices : public Node {
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the base one, so gtest does not run the node's setup by
        // itself for this suite.
        Node::SetUpTestSuite();
        peer = makeDevices();
        ASSERT_GT(peer, 0) << run("ip link");
    }
    static void TearDownTestSuite() { dropDevices(peer); }
    // The names of a class's resources, in order.
    std::set<std::string> names(RMRccp *c)
    {
        // A sorted set makes the comparison independent of the order in which the class enumerates
        // its resources.
        std::set<std::string> s;
        for (RMRcp *r : resources(c))
            s.insert(get(r, {0}).of(0));
        return s;
    }
    RMRcp *named(RMRccp *c, const std::string &name)
    {
        for (RMRcp *r : resources(c))
            if (get(r, {0}).of(0) == name)
                return r;
        return nullptr;
    }
    // Static because the suite-wide setup and teardown have no fixture object; it stays -1 until
    // the devices are made.
    static inline pid_t peer = -1;
};

TEST_F(Devices, EachClassTakesTheInterfacesOfItsPrefix)
{
    using S = std::set<std::string>;
    // The prefix alone decides, so "eth" takes eth1 and eth10 as two separate devices.
    const std::map<std::string, S> want = {
        {"QOR.EthernetDevice", S{"eth0", "eth1", "eth10"}}, {"QOR.TokenRingDevice", S{"tr0"}},
        {"QOR.FDDIDevice", S{"fi0"}},                        {"QOR.ATMDevice", S{"atm0"}},
    };
    for (const auto &[cls, devs] : want) {
        RMRccp *c = make(cls.c_str());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(names(c), devs) << cls;
        Answers family;
        int ids[] = {0, 1};
        c->getClassAttributeValues(new Values(&family), ids, 2);
        EXPECT_EQ(family.text(), "value 0 1\nvalue 1 Network\ncomplete\n") << cls;
    }
}

TEST_F(Devices, CountersBesideIproute2)
{
    RMRccp *c = make("QOR.EthernetDevice");
    ASSERT_NE(c, nullptr);
    RMRcp *eth0 = named(c, "eth0");
    ASSERT_NE(eth0, nullptr);
    auto rxBytes = [] {
        const std::string j = run("ip -s -j link show eth0");
        const size_t rx = j.find("\"rx\":{\"bytes\":");
        // The text searched for is 14 characters long, so the number starts 14 past the match.
        // Without a match the result is -1, which the assertion on the first reading catches.
        return rx == std::string::npos ? -1LL : strtoll(j.c_str() + rx + 14, nullptr, 10);
    };
    const long long before = rxBytes();
    ASSERT_GE(before, 0) << run("ip -s -j link show eth0");
    ASSERT_EQ(shell("ping -c 5 -i 0.2 -W 2 10.9.0.2 >/dev/null"), 0) << run("ping -c 1 10.9.0.2");
    usleep(1100000); // the library reads the file again once a second has passed
    const Answers a = start(eth0, {15, 6, 14, 5, 16, 7});
    const long long after = rxBytes();
    EXPECT_EQ(a.errors(), 0) << a.text();
    EXPECT_EQ(a.of(15), a.of(6)) << "RecBytes and RecByteRate: one counter\n" << a.text();
    EXPECT_EQ(a.of(16), a.of(7));
    // The ping lies between the two iproute2 readings, and the attribute is read after it, so the
    // value must fall between them and also exceed the first.
    EXPECT_LE(before, a.i64(15));
    EXPECT_GE(after, a.i64(15));
    EXPECT_GT(a.i64(15), before) << "five echo replies came in";
    EXPECT_EQ(a.of(14), "0");
    EXPECT_EQ(a.of(5), "0");
    EXPECT_EQ(start(eth0, {19}).text(), "error 19 0x18000 2634-000 Attribute identifier is not valid.\ncomplete\n");
    stop(eth0, {15, 6, 14, 5, 16, 7});
}

// A device class that notes the class attributes it reports without a response (its
// notifications to the DIZ daemon).
class NotingDevices final : public hostrm::NetDeviceRccp {
public:
    NotingDevices(rmsk::Rmcp *rmcp)
        : hostrm::NetDeviceRccp("QOR.EthernetDevice", RM_OBJECT_BASIC, rmcp, "/QOR/EthernetDevice/Resources",
                                "/QOR/EthernetDevice/Class", "eth")
    {
    }
    // A null response means the values go out as notifications rather than as an answer to a
    // request, and only those ids are noted. The call is then passed on unchanged, so the class
    // behaves as it would without the noting.
    void reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response) override
    {
        for (unsigned int i = 0; !response && i < count; ++i)
            notified.push_back(ids[i]);
        hostrm::NetDeviceRccp::reportDynAttributeValues(ids, count, response);
    }
    std::vector<int> notified;
};

TEST_F(Devices, TheHarvestUndefinesWhatIsGone)
{
    // Built directly rather than through createRCCP, which would make the ordinary class and leave
    // the notifications unseen.
    auto *c = new NotingDevices(rmcp);
    Answers watch;
    rm_monitoring_data_t m[] = {{0, 0}, {1, 0}};
    c->startMonitoringClassAttrs(new Values(&watch), m, 2);
    ASSERT_EQ(names(c), (std::set<std::string>{"eth0", "eth1", "eth10"}));

    // Gone since the last harvest: no counters, so their monitoring is refused.
    ASSERT_EQ(shell("ip link del eth10"), 0);
    usleep(1100000);
    // The interface is gone but its resource is still listed, and still answers with its name,
    // until a refresh runs the harvest.
    RMRcp *eth10 = named(c, "eth10");
    ASSERT_NE(eth10, nullptr);
    EXPECT_EQ(start(eth10, {15}).text(),
              "error 15 0x1000a 2610-810 The specified resource handle does not correspond to an existing resource."
              "\ncomplete\n");
    EXPECT_EQ(start(eth10, {0}).text(), "value 0 0\ncomplete\n") << "ConfigChanged needs no counters";

    Answers refresh;
    c->refreshConfig(new Simple(&refresh));
    EXPECT_EQ(refresh.text(), "simple ok\n");
    EXPECT_EQ(names(c), (std::set<std::string>{"eth0", "eth1"}));
    // The list was not cleared before this refresh, so exactly one entry also shows that the first
    // harvest sent no notification.
    EXPECT_EQ(c->notified, std::vector<int>{1}) << "ResourceUndefined";
    c->notified.clear();
    c->refreshConfig(new Simple(&refresh));
    EXPECT_TRUE(c->notified.empty()) << "nothing changed";

    // A new interface is a new resource at the next harvest (once the library's text of
    // /proc/net/dev, at most a second old, has it).
    ASSERT_EQ(shell("ip link add eth10 type veth peer name zeth10 && ip link set eth10 up && ip link set zeth10 up"),
              0);
    usleep(1100000);
    c->refreshConfig(new Simple(&refresh));
    // The other end, zeth10, does not begin with "eth" and so does not show up as a device.
    EXPECT_EQ(names(c), (std::set<std::string>{"eth0", "eth1", "eth10"}));
    EXPECT_EQ(c->notified, std::vector<int>{0}) << "ResourceDefined";

    // A stored row whose interface is absent at the next start goes at the first harvest.
    ASSERT_EQ(shell("ip link del tr0"), 0);
    usleep(1100000);
    RMRccp *tr = make("QOR.TokenRingDevice");
    ASSERT_EQ(names(tr), std::set<std::string>{});
    ASSERT_EQ(shell("ip link add tr0 type veth peer name ztr0 && ip link set tr0 up && ip link set ztr0 up"), 0);
    usleep(1100000);
    // The registry tree survives the restart, so the class starts from a stored table without tr0
    // and has to find the interface itself. The restart further down is the reverse: the stored
    // table has tr0 and the interface is gone.
    restart();
    tr = make("QOR.TokenRingDevice");
    EXPECT_EQ(names(tr), std::set<std::string>{"tr0"});
    ASSERT_EQ(shell("ip link del tr0"), 0);
    usleep(1100000);
    restart();
    tr = make("QOR.TokenRingDevice");
    EXPECT_EQ(names(tr), std::set<std::string>{});
    // The devices are made once for the whole suite, so tr0 is put back for the tests that run
    // after this one.
    ASSERT_EQ(shell("ip link add tr0 type veth peer name ztr0 && ip link set tr0 up && ip link set ztr0 up"), 0);
}

// ---- the host key ----

TEST_F(Node, ThePublicKeyOfTheFirstStart)
{
    shell("rm -f /var/zt/cfg/zt_has.qkf /var/zt/cfg/zt_has.pkf /var/zt/cfg/zt_has.thl");
    keysByAuthd();
    char *value = nullptr, *method = nullptr;
    ASSERT_EQ(sec_print_localhost_token(&value, &method), 0);
    sec_host_token_t token = nullptr;
    ASSERT_EQ(sec_get_localhost_token(2, &token), 0);
    // Built in the form in which the response helper prints structured data, "{a;b}", so that it
    // can be compared with attribute 3 directly.
    const std::string printed = std::string("{") + method + ";" + value + "}";
    const std::string whole = hex(token->value, static_cast<size_t>(token->length));
    free(value);
    free(method);
    // Both pointers are used again below for the second pair of keys, so they are not left
    // pointing at freed memory.
    value = method = nullptr;
    sec_release_host_token(&token);

    RMRccp *c = make("QOR.HostPublic");
    ASSERT_NE(c, nullptr);
    auto rs = resources(c);
    ASSERT_EQ(rs.size(), 1u);
    RMRcp *r = rs[0];
    const Answers a = get(r, {3, 4, 3, 5, 1});
    // Unlike monitoring, a read answers a repeated id each time: 3 was asked for twice and comes
    // twice. The invalid 5 is answered ahead of the values although it stood fourth in the
    // request.
    EXPECT_EQ(a.text(), "error 5 0x10006 2610-806 The specified attribute identifier is not a valid value.\nvalue 3 " +
                            printed + "\nvalue 4 " + whole + "\nvalue 3 " + printed + "\nvalue 1 1\ncomplete\n");
    rm_attribute_value_t v{3, ZT_SD_PTR, {}};
    Answers set;
    r->setAttributeValues(new Ids(&set), &v, 1);
    EXPECT_EQ(set.text(),
              "id 3 0x10005 2610-805 The value of the specified attribute is read-only, and cannot be set.\ncomplete\n");
    rm_attribute_value_t twice[2] = {{7, ZT_UINT32, {}}, {4, ZT_UINT32, {}}};
    Answers set2;
    r->setAttributeValues(new Ids(&set2), twice, 2);
    // Refused ids are answered one by one in request order, and the unknown 7 does not stop 4 from
    // being looked at.
    EXPECT_EQ(set2.text(), "id 7 0x10006 2610-806 The specified attribute identifier is not a valid value.\n"
                          "id 4 0x10005 2610-805 The value of the specified attribute is read-only, and cannot be set.\n"
                          "complete\n");
    Answers cls;
    int ids[] = {0, 0};
    c->getClassAttributeValues(new Values(&cls), ids, 2);
    // For class attributes a repeated id is an error, reported for the repetition, while the value
    // itself is still given once.
    EXPECT_EQ(cls.text(), "error 0 0x18004 2634-006 Attribute \"Variety\" appears in request more than once.\n"
                          "value 0 1\ncomplete\n");

    // New key files and a refresh, or a new start, leave the published key as it was.
    shell("rm -f /var/zt/cfg/zt_has.qkf /var/zt/cfg/zt_has.pkf /var/zt/cfg/zt_has.thl");
    keysByAuthd();
    ASSERT_EQ(sec_print_localhost_token(&value, &method), 0);
    EXPECT_NE(std::string("{") + method + ";" + value + "}", printed) << "authd made a new pair";
    free(value);
    free(method);
    Answers refresh;
    c->refreshConfig(new Simple(&refresh));
    EXPECT_EQ(refresh.text(), "simple ok\n");
    // This is the value read before the key files were replaced, not the new one that the
    // host-token functions now print.
    EXPECT_EQ(get(r, {3}).of(3), printed);
    restart();
    c = make("QOR.HostPublic");
    ASSERT_NE(c, nullptr);
    // The resource is fetched again because r came from the control point that restart() deleted.
    EXPECT_EQ(get(resources(c)[0], {3}).of(3), printed);
}

TEST_F(Node, NoKeyFileNoClassAndTheNextStartTriesAgain)
{
    shell("rm -f /var/zt/cfg/zt_has.qkf /var/zt/cfg/zt_has.pkf /var/zt/cfg/zt_has.thl");
    cu_error_t *err = nullptr;
    // The class takes its key from the host token when it is made, so without key files its
    // creation fails, and the error names the function that failed.
    EXPECT_EQ(rmcp->createRCCP(const_cast<char *>("QOR.HostPublic"), &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(errorText(err).find("sec_get_localhost_token"), std::string::npos) << errorText(err);
    cu_rel_error_1(err);
    keysByAuthd();
    // The keys are made before the new control point, so this start finds them and creates the
    // single resource.
    restart();
    RMRccp *c = make("QOR.HostPublic");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(resources(c).size(), 1u);
}

} // namespace
