// The framework's daemon base in a running manager: rmftestd as the controller's
// subsystem RMFTest under the node's master, started through resmond by its definition's
// StartCommand (svcup -s RMFTest). Its long status (manager, cluster, the C library's
// figures, the memory map, each class and resource), the debug options of request 1002
// that widen it (case-sensitive, ignored when unknown or 80 characters long), its run
// directory, a trace specification of request 1001 applied to its stubs' records, and
// its stop and start by the controller.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <zt_trace_records.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "rmf_test_node.h"
#include "rmftestd_node.h"

namespace {

const std::string kTrace = "/var/zt/IW/log/mc/RMFTest/trace";
const std::string kDefinitions = "/usr/sbin/kestiv/cfg/rmdefs";
const std::string kSvcreq = "/usr/lib/zt-test/dizsvcreq";

std::string status()
{
    return mtest::cmd({"svcls", "-l", "-s", "RMFTest"}).out;
}

// The pid the controller lists for RMFTest while it is active, else 0.
pid_t activePid()
{
    static const std::regex active(R"( RMFTest +(\d+) +active)");
    std::smatch m;
    const std::string out = mtest::cmd({"svcls", "-s", "RMFTest"}).out;
    return std::regex_search(out, m, active) ? std::stoi(m[1]) : 0;
}

int request(int code, const std::string &text)
{
    return mtest::cmd({kSvcreq, "-s", "RMFTest", "other", std::to_string(code), "-t", text}).status;
}

std::string probe(const std::vector<std::string> &calls)
{
    std::vector<std::string> argv = {MCPROBE_PATH, "start2", "local", "--"};
    argv.insert(argv.end(), calls.begin(), calls.end());
    return mtest::cmd(argv).out;
}

// What a failed start shows: the controller's view, resmond's log and its manager records.
std::string diagnosis()
{
    std::string d = mtest::cmd({"svcls", "-s", "RMFTest"}).out;
    d += mtest::cmd({"/bin/sh", "-c", "ls -l /var/zt/IW/log/mc; tail -20 /var/zt/IW/log/mc/default* 2>&1; "
                                      "/usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/trace 2>&1 | grep -a -i -A3 manager | head -40 | cut -c1-160"})
             .out;
    return d;
}

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// The wait of a process's main thread as /proc shows it: whether it is in ppoll, whether
// with a time-out, and the time left then (read from the process's memory, while the
// call's arguments stay the same).
struct Wait {
    bool inPpoll = false;
    bool bounded = false;
    long long leftNs = -1;
};

Wait mainWait(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto syscallLine = [&] {
        std::ifstream in(proc + "/syscall");
        std::string line;
        std::getline(in, line);
        return line;
    };
    Wait w;
    const std::string line = syscallLine();
    std::istringstream in(line);
    long nr = -1;
    std::string fds, nfds, tsp;
    if (!(in >> nr >> fds >> nfds >> tsp) || nr != SYS_ppoll)
        return w;
    const unsigned long long at = std::stoull(tsp, nullptr, 16);
    if (at == 0) {
        w.inPpoll = true;
        return w;
    }
    timespec left{};
    const int fd = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && pread(fd, &left, sizeof left, static_cast<off_t>(at)) == sizeof left;
    if (fd >= 0)
        close(fd);
    if (!read || syscallLine() != line)
        return w; // no sample: it moved on meanwhile
    w.inPpoll = w.bounded = true;
    w.leftNs = left.tv_sec * 1000000000LL + left.tv_nsec;
    return w;
}

// The records of component in the manager's trace file.
std::vector<zt::TraceRecord> traceOf(const char *component)
{
    return zt::trace_records(mtest::cmd({"traceview", kTrace}).out, component);
}

bool traced(const std::string &text)
{
    for (const auto &r : traceOf("_RMF"))
        if (r.text.find(text) != std::string::npos)
            return true;
    return false;
}

size_t timeOuts()
{
    const auto all = traceOf("_SDK");
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const auto &r) { return r.id == 86u; }));
}

class Daemon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rmftest::node_setup();
        ASSERT_EQ(rmftest::assemble_cdb(), 0);
        mkdir("/usr/sbin/kestiv/cfg", 0755);
        mkdir(kDefinitions.c_str(), 0755);
        const std::string def = kDefinitions + "/RMFTest.mdef";
        daetest::write_file(def, daetest::read_file("/usr/lib/zt-test/cdb/RMFTest.mdef"));
        chmod(def.c_str(), 0644);
        unlink(kTrace.c_str());
        node = new rsmtest::ResmondNode;
        ASSERT_TRUE(node->start());
        // The first command for Test.Widget has resmond start the subsystem.
        const std::string out = probe({"enum-bp", "Test.Widget", "-"});
        ASSERT_NE(out.find("record=errnum:0 class:Test.Widget"), std::string::npos) << out << diagnosis();
        ASSERT_TRUE(mtest::eventually([] { return activePid() > 0; })) << diagnosis();
        const std::string defined = probe(rmftest::widgetDefinitions(2));
        ASSERT_EQ(count(defined, "record=errnum:0 class:Test.Widget handle:"), 2u) << defined;
        const std::string q = probe({"query-p-select-bp", "Test.Widget", "-", "Name"});
        ASSERT_NE(q.find("attr=Name:8:W2\n"), std::string::npos) << q;
    }
    static void TearDownTestSuite()
    {
        mtest::cmd({"svcdown", "-s", "RMFTest"});
        node->stop();
        delete node;
        unlink((kDefinitions + "/RMFTest.mdef").c_str());
    }
    static inline rsmtest::ResmondNode *node = nullptr;
};

// The long status: the subsystem, the cluster of the standalone node, the C library's
// four figures in hex and decimal, the address space by region type, the bound class and
// one line per resource; no state text and no memory-debug figures (none here), no
// regions or allocations until asked.
TEST_F(Daemon, TheLongStatusListsTheManagerItsMemoryClassesAndResources)
{
    const std::string s = status();
    EXPECT_NE(s.find("Subsystem         : RMFTest\n"), std::string::npos) << s;
    EXPECT_NE(s.find("PID               : " + std::to_string(activePid()) + "\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Cluster Name      : IW\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Node Number       : 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Daemon start time : "), std::string::npos) << s;
    EXPECT_EQ(s.find("Daemon State"), std::string::npos) << s;
    EXPECT_NE(s.find("Information from malloc about memory use:\n"), std::string::npos) << s;
    for (const char *figure : {"Total Space    ", "Allocated Space", "Unused Space   ", "Freeable Space "}) {
        const std::regex line("   " + std::string(figure) + R"(: 0x([0-9a-f]{8,}) \((\d+)\)\n)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(s, m, line)) << figure << "\n" << s;
        EXPECT_EQ(std::stoull(m[1], nullptr, 16), std::stoull(m[2])) << figure;
    }
    EXPECT_EQ(s.find("Information from Mem Debug"), std::string::npos) << s;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, std::regex(R"(Total Address Space Used : 0x([0-9a-f]{8,}) \((\d+)\) \n)")))
        << s;
    unsigned long long sum = 0;
    for (const char *type : {"Text", "Data", "Heap", "Stack", "Shared Memory", "Mapped Files", "Anonymous"}) {
        char head[64];
        snprintf(head, sizeof head, "   %-20s  : ", type);
        const size_t at = s.find(head);
        ASSERT_NE(at, std::string::npos) << type << "\n" << s;
        sum += std::stoull(s.substr(at + strlen(head)), nullptr, 16);
    }
    EXPECT_EQ(sum, std::stoull(m[1], nullptr, 16));
    EXPECT_NE(s.find("Class Name(Id)    : Test.Widget(0x"), std::string::npos) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex(R"(Class Name\(Id\)    : Test\.Widget\(0x[0-9a-f]{2,}\) Bound\n)")))
        << s;
    EXPECT_EQ(count(s, "  Resource Handle : 0x"), 2u) << s;
    EXPECT_TRUE(std::regex_search(
        s, std::regex(R"(  Resource Handle : 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8} Bound\n\n)")))
        << s;
    EXPECT_EQ(s.find("Regions:"), std::string::npos) << s;
    EXPECT_EQ(s.find("Memory Allocations"), std::string::npos) << s;
}

// Request 1002's options, one at a time or comma-separated: the listing each leaves.
TEST_F(Daemon, DebugOptionsWidenTheStatus)
{
    const std::string spaces79(79 - strlen("ALLOCS=2047"), ' ');
    struct Case {
        const char *why;
        std::string options;
        const char *allocs; // the allocation heading expected, "" for none
        bool regions;
    } cases[] = {
        {"a mixed-case word is no option", "Allocs,Memmap", "", false},
        {"both in one string, the threshold in hex", "ALLOCS=0x400,MEMMAP", "Memory Allocations (size > 1024)\n", true},
        {"an unknown, an empty item", "bogus,,", "Memory Allocations (size > 1024)\n", true},
        {"noallocs keeps the regions", "noallocs", "", true},
        {"allocs without a value: 0", "allocs", "Memory Allocations (size > 0)\n", true},
        {"79 characters are looked up", "ALLOCS=" + spaces79 + "2047", "Memory Allocations (size > 2047)\n", true},
        {"80 are not", "ALLOCS=" + spaces79 + "  999", "Memory Allocations (size > 2047)\n", true},
        {"octal", "ALLOCS=010", "Memory Allocations (size > 8)\n", true},
        {"nomemmap, NOALLOCS", "nomemmap,NOALLOCS", "", false},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(request(1002, c.options), 0) << c.why;
        const std::string s = status();
        if (*c.allocs)
            EXPECT_NE(s.find(c.allocs), std::string::npos) << c.why << "\n" << s;
        else
            EXPECT_EQ(s.find("Memory Allocations"), std::string::npos) << c.why << "\n" << s;
        EXPECT_EQ(s.find("Text Regions:\n") != std::string::npos, c.regions) << c.why << "\n" << s;
        if (c.regions) {
            // Each region line: start-end, size in hex and decimal, permissions, path.
            std::smatch m;
            ASSERT_TRUE(std::regex_search(
                s, m, std::regex(R"(Text Regions:\n   0x([0-9a-f]{8,})-0x([0-9a-f]{8,}) 0x([0-9a-f]{8,}) \( *(\d+)\) r.xp /)")))
                << c.why << "\n" << s;
            EXPECT_EQ(std::stoull(m[2], nullptr, 16) - std::stoull(m[1], nullptr, 16), std::stoull(m[3], nullptr, 16));
            EXPECT_EQ(std::stoull(m[3], nullptr, 16), std::stoull(m[4]));
            for (const char *type : {"Data", "Heap", "Stack", "Shared Memory", "Mapped Files", "Anonymous"})
                EXPECT_NE(s.find(std::string(type) + " Regions:\n"), std::string::npos) << type;
        }
    }
}

// The run directory is the manager's below IW, the trace file in its log directory; a
// trace specification sent with request 1001 reaches the stubs' records of a query.
TEST_F(Daemon, RunsInItsDirectoryAndTakesATraceSpecification)
{
    const pid_t pid = activePid();
    ASSERT_GT(pid, 0);
    char cwd[4096] = "";
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(cwd, static_cast<size_t>(n)), "/var/zt/IW/run/mc/RMFTest");

    // Info 1 records a resource's query by its entry and exit; Info 2 by its entry with
    // the arguments and one record of the attribute ids.
    const std::vector<std::pair<const char *, std::vector<unsigned>>> levels = {
        {"_RMF:Info=1", {188u, 190u}}, {"_RMF:Info=2", {189u, 118u, 190u}}};
    for (const auto &[spec, expected] : levels) {
        ASSERT_EQ(request(1001, spec), 0);
        const auto before = zt::trace_records(mtest::cmd({"traceview", kTrace}).out, "_RMF").size();
        const std::string q = probe({"query-p-select-bp", "Test.Widget", "-", "Name,Size"});
        ASSERT_NE(q.find("attr=Name:8:W1\n"), std::string::npos) << q;
        std::vector<unsigned> ids;
        ASSERT_TRUE(mtest::eventually([&] {
            const auto all = zt::trace_records(mtest::cmd({"traceview", kTrace}).out, "_RMF");
            ids.clear();
            for (size_t i = before; i < all.size(); ++i)
                ids.push_back(all[i].id);
            return std::find(ids.begin(), ids.end(), 190u) != ids.end();
        }, 20000)) << spec;
        for (unsigned id : {188u, 189u, 118u})
            EXPECT_EQ(std::find(ids.begin(), ids.end(), id) != ids.end(),
                      std::find(expected.begin(), expected.end(), id) != expected.end())
                << spec << " " << id;
    }
    ASSERT_EQ(request(1001, "_RMF:Errors=1,_RMF:Info=1"), 0);
}

// The controller's stop ends it. resmond starts a manager once (a manager that went
// away is not started again: the next command gets 2610-415); started again through the
// controller, it announces itself and resmond connects back, and its widgets are there.
TEST_F(Daemon, StoppedByTheControllerAndStartedAgain)
{
    const pid_t first = activePid();
    ASSERT_GT(first, 0);
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "RMFTest"}).status, 0);
    ASSERT_TRUE(mtest::eventually([] { return activePid() == 0; }));
    EXPECT_TRUE(daetest::wait_gone(first, 30));
    const std::string gone = probe({"enum-bp", "Test.Widget", "-"});
    EXPECT_NE(gone.find("2610-415"), std::string::npos) << gone;
    EXPECT_EQ(activePid(), 0);

    EXPECT_EQ(mtest::cmd({"svcup", "-s", "RMFTest"}).status, 0);
    ASSERT_TRUE(mtest::eventually([] { return activePid() > 0; }));
    EXPECT_NE(activePid(), first);
    std::string out;
    EXPECT_TRUE(mtest::eventually([&] {
        out = probe({"enum-bp", "Test.Widget", "-"});
        return out.find("record=errnum:0 class:Test.Widget handles:2") != std::string::npos;
    }, 30000)) << out << diagnosis();
}

// A loop asked to wait for ever while an initialisation thread runs waits at most 10 ms
// at a time, so that it sees the thread end: every wait /proc shows is bounded with at
// most 10 ms left, its time-outs (record 86 of "_SDK") recur, and the controller is served
// meanwhile. Once the thread has ended, the wait has no bound and the time-outs stop.
TEST_F(Daemon, AWaitingLoopLooksAtItsInitialisationThreadEvery10ms)
{
    const pid_t first = activePid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(mtest::cmd({"svcdown", "-s", "RMFTest"}).status, 0);
    ASSERT_TRUE(mtest::eventually([] { return activePid() == 0; }));
    ASSERT_TRUE(daetest::wait_gone(first, 30));
    daetest::write_file("/run/rmftestd.init", "");
    ASSERT_EQ(mtest::cmd({"svcup", "-s", "RMFTest"}).status, 0);
    ASSERT_TRUE(mtest::eventually([] { return activePid() > 0; }));
    const pid_t pid = activePid();
    const bool running = mtest::eventually([] { return traced("initThread running"); }, 20000);
    unlink("/run/rmftestd.init"); // read at the start only
    ASSERT_TRUE(running) << diagnosis();

    ASSERT_EQ(request(1001, "_SDK:Info=1"), 0);
    int samples = 0;
    ASSERT_TRUE(mtest::eventually([&] {
        const Wait w = mainWait(pid);
        if (w.inPpoll) {
            EXPECT_TRUE(w.bounded) << "an unbounded wait while the thread runs";
            if (w.bounded) {
                ++samples;
                EXPECT_GE(w.leftNs, 0);
                EXPECT_LE(w.leftNs, 10000000) << "ns left";
            }
        }
        return samples >= 20 && timeOuts() >= 3;
    }, 20000)) << samples << " waits seen, " << timeOuts() << " time-outs";
    EXPECT_FALSE(traced("initThread ended"));

    ASSERT_EQ(rmftest::control("init-end"), "ok\n");
    ASSERT_TRUE(mtest::eventually([] { return traced("initThread ended"); }, 20000));
    ASSERT_TRUE(mtest::eventually([&] {
        const Wait w = mainWait(pid);
        return w.inPpoll && !w.bounded;
    }, 20000));
    const size_t settled = timeOuts();
    ASSERT_EQ(request(1001, "_SDK:Info=1"), 0); // served by the unbounded wait
    EXPECT_NE(status().find("Subsystem         : RMFTest\n"), std::string::npos);
    EXPECT_EQ(timeOuts(), settled);
}

} // namespace
