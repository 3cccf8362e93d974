// testrm, the test database's manager TestRM, as a process against rmpeer daemon: its
// resources from its file, binds, enumerations and selections evaluated by libclutil's
// expressions, attribute reads, the action Bump, monitoring with Level and Count in the
// daemon's segment and Status and Tick by notification, online, define, match sets, and
// its control socket changing values under the daemon's eyes; the socket's refusals.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <poll.h>

#include <algorithm>
#include <map>

#include "rm_peer_fixture.h"

namespace {

using rmtest::group;
using rmtest::kClientId;
using rmtest::Packet;

const std::string kCtl = "/run/testrm.ctl";
const std::string kResources = "/tmp/testrm.resources";
const std::string kTrace = "/tmp/testrm_test.trace";
const std::string kRmcp = "type=1", kClass = "type=2, class_id=1";
const std::string kR1 = "type=3, class_id=1, rcp_token=0", kR2 = "type=3, class_id=1, rcp_token=1";
const std::string kNoSd = "bytes([255, 255, 255, 255, 0, 0, 0, 0])";

// This node's identifier, both words non-zero so that a swap of them shows.
constexpr uint64_t kNodeId = 0x00000012000000D2;
constexpr uint32_t kFixedHeader = 0xFFFF6001; // TestClass, a node identifier, fixed
// testrm's handle of resource seq; of the same number on the node whose identifier has
// the words of this one swapped.
std::string handle(int seq, bool swapped = false)
{
    const uint32_t hi = static_cast<uint32_t>(kNodeId >> 32), lo = static_cast<uint32_t>(kNodeId);
    return "handle(" + std::to_string(kFixedHeader) + ", " + std::to_string(swapped ? lo : hi) + ", " +
           std::to_string(swapped ? hi : lo) + ", " + std::to_string(seq) + ")";
}

// One control line and its answer ("ok" or "error ..."; a list's lines before its ok).
std::string ctl(const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", kCtl.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return "connect failed";
    }
    const std::string out = line + "\n";
    EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    std::string in;
    char buf[4096];
    while (in.find("ok\n") == std::string::npos && in.find("error") == std::string::npos) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (!in.empty() && in.back() == '\n')
        in.pop_back();
    return in;
}

std::string trace_text() { return rsmtest::output_of("/usr/sbin/kestiv/bin/traceview " + kTrace); }

class TestRM : public rmtest::Peer {
protected:
    static void SetUpTestSuite()
    {
        setup_node();
        mkdir("/var/zt/lck", 0755);
        write_node_id();
    }
    static void write_node_id()
    {
        char id[32];
        snprintf(id, sizeof id, "%016llx\n", static_cast<unsigned long long>(kNodeId));
        for (const char *f : {"/etc/zt_node_id", "/var/zt/cfg/zt_node_id"})
            std::ofstream(f) << id;
    }
    void SetUp() override
    {
        std::ofstream(kResources) << "# name value\nR1 5\nR2 7\nR3\n";
        chmod(kResources.c_str(), 0644);
        unlink(kTrace.c_str());
    }
    void TearDown() override
    {
        if (testrm_ > 0) {
            kill(testrm_, SIGKILL);
            waitpid(testrm_, nullptr, 0);
        }
        rmtest::Peer::TearDown();
    }
    // rmpeer daemon with the steps, then testrm; true once its control socket answers.
    bool start_testrm(const std::vector<std::string> &steps)
    {
        scenario_ = "/tmp/rmpeer.scenario." + std::to_string(getpid());
        log_ = "/tmp/rmpeer.log." + std::to_string(getpid());
        unlink(log_.c_str());
        std::ofstream s(scenario_);
        for (const std::string &l : steps)
            s << l << "\n";
        s.close();
        const std::string rmpeer = rmtest::source_dir() + "/diz/rmgrapi/tests/rmpeer/rmpeer";
        peer_ = fork();
        if (peer_ == 0) {
            execlp("python3", "python3", rmpeer.c_str(), "daemon", "--cluster", "IW", "--name", "TestRM", "--scenario",
                   scenario_.c_str(), "--log", log_.c_str(), nullptr);
            _exit(127);
        }
        if (!log_has("listening"))
            return false;
        testrm_ = fork();
        if (testrm_ == 0) {
            execl(TESTRM_PATH, "testrm", "--resources", kResources.c_str(), "--trace", kTrace.c_str(), nullptr);
            _exit(127);
        }
        return rmtest::eventually([] { return ctl("list").find("ok") != std::string::npos; });
    }
    int wait_testrm()
    {
        int status = -1;
        for (int i = 0; i < 6000 && waitpid(testrm_, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        testrm_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The packets of kind `kind` and code `code` received so far.
    std::vector<Packet> of(uint32_t kind, uint16_t code) const
    {
        std::vector<Packet> out;
        for (const Packet &p : packets())
            if ((p.at<uint32_t>(0) >> 24) == kind && p.code == code)
                out.push_back(p);
        return out;
    }
    pid_t testrm_ = -1;
};

TEST_F(TestRM, ServesTestClassAndFollowsItsControlSocket)
{
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    const int shm = rmtest::make_segment(32, "TestRM");
    ASSERT_GE(shm, 0);
    // The name R9 as a protocol string in the value area: its anchor, then the bytes.
    const std::string define =
        "command(0x400D, options_type=11, options=" + kNoSd +
        ", entries=[(0, 8, bytes([0, 0, 0, 0, 8, 0, 0, 0])), (2, 2, bytes([4, 0, 0, 0, 0, 0, 0, 0]))], "
        "tail=b'R9' + bytes(6))";
    const std::vector<std::string> steps = {
        "connect", kClientId, "packets 1", "send stream([notification(0x1002, value=" + std::to_string(shm) + ")])",
        group("command(0x4002, entries=[1, 7])", kRmcp, 1), "packets 2",
        group("command(0x4006)", kClass, 2),
        group("command(0x4007, tail='Value > 6 && Name =~ \"^R\"')", kClass, 3),
        group("command(0x400B, entries=[(" + handle(1) + ", 11), (" + handle(2) + ", 12), (" + handle(99) + ", 13), (" +
                  handle(1, true) + ", 14)])",
              kClass, 4),
        "packets 5",
        group("command(0x4013, entries=[0, 2])", kR1, 5),
        group("command(0x4011, action=0, input_type=11, input=" + kNoSd + ")", kR1, 6),
        group("command(0x4020, mode=1, entries=[(5, 0), (5, 3), (5, 2), (5, 1)])", kR2, 7),
        group("command(0x4023, id=1, options=3, tail='Value > 100')", kClass, 8),
        group("command(0x4015, options_type=11, options=" + kNoSd + ", entries=[1])", kR2, 9),
        "send stream([command_group([" + define + "], [dict(" + kClass + ")], command_id=10)])",
        "packets 12", "log sent",
        // The test makes EnumerateResources wait meanwhile.
        "sleep 3", group("command(0x4006)", kClass, 20), "sleep 60"};
    ASSERT_TRUE(start_testrm(steps)) << read_log();
    ASSERT_TRUE(log_has("sent")) << read_log();
    EXPECT_EQ(ctl("sleep EnumerateResources 2"), "ok");

    // The resources of the file; the selection evaluated on them.
    const Packet all = answer(2);
    ASSERT_EQ(all.at<uint32_t>(48), 3u);
    // Each handle names this node (fixed, its identifier high word first), so that a
    // daemon elsewhere routes a command by handle here; id3 is the resource's number.
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t at = 52 + 20 * i;
        EXPECT_EQ(all.at<uint32_t>(at), kFixedHeader) << i;
        EXPECT_EQ(all.at<uint32_t>(at + 4), static_cast<uint32_t>(kNodeId >> 32)) << i;
        EXPECT_EQ(all.at<uint32_t>(at + 8), static_cast<uint32_t>(kNodeId)) << i;
        EXPECT_EQ(all.at<uint32_t>(at + 12), i + 1) << i;
    }
    const Packet sel = answer(3);
    ASSERT_EQ(sel.at<uint32_t>(48), 1u);
    EXPECT_EQ(sel.at<uint32_t>(52 + 12), 2u) << "R2 alone has Value > 6";
    // Class 7 is not TestRM's; R99 does not exist.
    const Packet classes = answer(1);
    std::map<uint16_t, int> errors;
    for (uint32_t i = 0; i < classes.at<uint32_t>(40); ++i)
        errors[classes.at<uint16_t>(48 + 16 * i)] = classes.error_at(classes.at<uint32_t>(48 + 16 * i + 8));
    EXPECT_EQ(errors, (std::map<uint16_t, int>{{1, 0}, {7, RM_CERR_CLASS_ID}}));
    const Packet binds = answer(4);
    ASSERT_EQ(binds.at<uint32_t>(40), 4u);
    EXPECT_EQ(binds.error_at(binds.at<uint32_t>(48 + 32)), 0) << "R1";
    EXPECT_EQ(binds.error_at(binds.at<uint32_t>(48 + 40 * 2 + 32)), RM_CERR_NO_RESOURCE)
        << "the third resource is unknown";
    EXPECT_EQ(binds.error_at(binds.at<uint32_t>(48 + 40 * 3 + 32)), RM_CERR_NO_RESOURCE)
        << "R1's number on another node is none of testrm's";
    // Name and Value of R1; Bump adds 1 without an input.
    const Packet attrs = answer(5);
    EXPECT_EQ(attrs.at<uint32_t>(48), 2u);
    EXPECT_NE(attrs.bytes.find(std::string("R1\0", 3)), std::string::npos);
    EXPECT_EQ(attrs.error_at(attrs.at<uint32_t>(56 + 24 + 16)), 0);
    // The query and Bump reach R1 together and run on dispatch threads of their own:
    // R1's 5 from the file, or 6 when Bump ran first.
    const int32_t value = attrs.at<int32_t>(56 + 24 + 8);
    EXPECT_TRUE(value == 5 || value == 6) << value;
    EXPECT_EQ(answer(6).error_at(answer(6).at<uint32_t>(56 + 24)), 0);
    // Monitoring: Status and Tick have no cell, Level has the first 4-byte cell, Count an
    // 8-byte one on a page of its own.
    const Packet mon = answer(7);
    ASSERT_EQ(mon.at<uint32_t>(48), 4u);
    EXPECT_EQ(mon.at<uint32_t>(56), RM_NONE);
    EXPECT_EQ(mon.at<uint32_t>(56 + 32), RM_NONE);
    EXPECT_EQ(mon.at<uint32_t>(56 + 64), page);
    const uint32_t count_cell = mon.at<uint32_t>(56 + 96);
    EXPECT_EQ(count_cell, 2 * page);
    EXPECT_EQ(answer(8).at<uint32_t>(48), 0u) << "no resource has Value > 100 yet";
    EXPECT_EQ(answer(9).error_at(answer(9).at<uint32_t>(40)), 0);
    const Packet defined = answer(10);
    EXPECT_EQ(defined.at<uint32_t>(40), 1u);
    EXPECT_EQ(defined.error_at(defined.at<uint32_t>(48 + 24)), 0) << "R9 defined";
    EXPECT_EQ(defined.at<uint32_t>(48 + 12), 4u) << "the fourth resource";
    EXPECT_TRUE(rmtest::eventually([&] { return !of(RM_KIND_NOTIFICATION, RM_NTF_DATTRS).empty(); }))
        << "Online set R2's Status, which is monitored";

    // The control socket: each change reaches the daemon the way its attribute travels.
    auto *seg = static_cast<uint8_t *>(shmat(shm, nullptr, SHM_RDONLY));
    ASSERT_NE(seg, reinterpret_cast<uint8_t *>(-1));
    EXPECT_EQ(ctl("set R2 Level 20"), "ok");
    int32_t level;
    memcpy(&level, seg + page, 4);
    EXPECT_EQ(level, 20) << "Level in its cell";
    shmdt(seg);
    EXPECT_EQ(ctl("set R2 Tick 9"), "ok");
    EXPECT_TRUE(rmtest::eventually([&] { return of(RM_KIND_NOTIFICATION, RM_NTF_DATTRS).size() == 2; }));
    // Occurrences of the quantum: one notification each, Tick itself left at 9.
    EXPECT_EQ(ctl("tick R2 3"), "ok");
    EXPECT_TRUE(rmtest::eventually([&] { return of(RM_KIND_NOTIFICATION, RM_NTF_DATTRS).size() == 5; }));
    EXPECT_EQ(ctl("tick R2 0"), "error bad number 0");
    EXPECT_EQ(ctl("set R1 Value 200"), "ok");
    EXPECT_TRUE(rmtest::eventually([&] { return of(RM_KIND_NOTIFICATION, RM_NTF_MATCH_SETS).size() == 1; }))
        << "R1 entered the match set";
    // The control socket's changes, by their change type: after a change, new, leaving.
    const uint32_t kinds[] = {RM_MATCH_SET_CHANGE_ADD_ATTR_CHG, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC,
                              RM_MATCH_SET_CHANGE_REMOVE};
    const char *lines[] = {"matchset add R2", "matchset new R2", "matchset remove R2"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ctl(lines[i]), "ok");
        ASSERT_TRUE(rmtest::eventually([&] { return of(RM_KIND_NOTIFICATION, RM_NTF_MATCH_SETS).size() == i + 2; }))
            << lines[i];
        const Packet n = of(RM_KIND_NOTIFICATION, RM_NTF_MATCH_SETS).back();
        EXPECT_EQ(n.at<uint32_t>(40), 1u) << lines[i];
        EXPECT_EQ(n.at<uint32_t>(48 + 8), kinds[i]) << lines[i];
    }
    EXPECT_EQ(ctl("matchset old R2"), "error unknown line: matchset") << "a change testrm does not know";
    // The enumeration asked while EnumerateResources slept: answered after the sleep,
    // with R9.
    const Packet late = answer(20);
    EXPECT_EQ(late.at<uint32_t>(48), 4u);
    EXPECT_EQ(ctl("undefine R3"), "ok");
    EXPECT_TRUE(rmtest::eventually([&] { return of(RM_KIND_NOTIFICATION, RM_NTF_UNDEFINED).size() == 1; }));
    const std::string list = ctl("list");
    EXPECT_NE(list.find("R1 Value=200 Status=0"), std::string::npos) << list;
    EXPECT_NE(list.find("R2 Value=7 Status=1 Count=0 Level=20 Tick=9 bound"), std::string::npos) << list;
    EXPECT_NE(list.find("R9 Value=4"), std::string::npos) << list;
    EXPECT_EQ(list.find("R3 "), std::string::npos) << list;

    // Count raised at a rate rises in its cell, and stands still once the rate is 0.
    seg = static_cast<uint8_t *>(shmat(shm, nullptr, SHM_RDONLY));
    ASSERT_NE(seg, reinterpret_cast<uint8_t *>(-1));
    const auto count = [&] {
        uint64_t v;
        memcpy(&v, seg + count_cell, 8);
        return v;
    };
    EXPECT_EQ(ctl("rate R2 1000"), "ok");
    EXPECT_TRUE(rmtest::eventually([&] { return count() >= 200; })) << count();
    EXPECT_EQ(ctl("rate R2 0"), "ok");
    const uint64_t stopped = count();
    usleep(300000);
    EXPECT_EQ(count(), stopped) << "no rise without a rate";
    shmdt(seg);
    EXPECT_EQ(ctl("rate R7 5"), "error no resource R7");
    // NotifyResourceMoved reaches the daemon as 0x200A.
    EXPECT_EQ(ctl("moved R2"), "ok");
    EXPECT_TRUE(rmtest::eventually([&] { return of(RM_KIND_NOTIFICATION, RM_NTF_MOVED).size() == 1; }));

    const std::string trace = trace_text();
    EXPECT_NE(trace.find("EnumerateResources sleeps 2 s"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ConnectionChanged TestClass connected"), std::string::npos) << trace;

    // Wrong lines; then exit ends testrm, and with it the daemon's connection.
    EXPECT_EQ(ctl("set R7 Level 1"), "error no resource R7");
    EXPECT_EQ(ctl("set R1 Level x"), "error bad number x");
    EXPECT_EQ(ctl("frobnicate"), "error unknown line: frobnicate");
    EXPECT_EQ(ctl(std::string(300, 'x')), "error line too long");
    EXPECT_EQ(ctl("exit"), "ok");
    EXPECT_EQ(wait_testrm(), 0);
    EXPECT_NE(access(kCtl.c_str(), F_OK), 0) << "the socket goes with it";
    shmctl(shm, IPC_RMID, nullptr);
}

// The control socket is root's alone; the resources file must be root's and unwritable
// by others; an unknown option is a usage error.
TEST_F(TestRM, RefusesOtherUsersAndUnsafeFiles)
{
    ASSERT_TRUE(start_testrm({"sleep 60"}));
    struct stat sb;
    ASSERT_EQ(stat(kCtl.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    const std::string probe = rmtest::source_dir() + "/diz/rmgrapi/tests/rmpeer/rmpeer";
    const std::string as_nobody = rsmtest::output_of("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                                                    probe + " probe " + kCtl + " 2>&1");
    EXPECT_TRUE(as_nobody.rfind("connect failed", 0) == 0 || as_nobody == "closed\n") << as_nobody;
    // count grows the resources to the number and shrinks them from the newest; with no
    // daemon connected nobody is told.
    EXPECT_EQ(ctl("count 500"), "ok");
    std::string list = ctl("list");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 500) << list.substr(0, 200);
    EXPECT_NE(list.find("\nR500 Value=0"), std::string::npos);
    EXPECT_EQ(ctl("count 2"), "ok");
    EXPECT_EQ(ctl("list"), "R1 Value=5 Status=0 Count=0 Level=0 Tick=0\nR2 Value=7 Status=0 Count=0 Level=0 Tick=0\nok");
    EXPECT_EQ(ctl("define R2"), "error R2 exists");
    EXPECT_EQ(ctl("exit"), "ok");
    EXPECT_EQ(wait_testrm(), 0);

    chmod(kResources.c_str(), 0666);
    const std::string out = rsmtest::output_of(std::string(TESTRM_PATH) + " --resources " + kResources + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("not a regular file of root's that only root may write"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
    chmod(kResources.c_str(), 0644);
    std::ofstream(kResources) << "R1 five\n";
    EXPECT_NE(rsmtest::output_of(std::string(TESTRM_PATH) + " --resources " + kResources + " 2>&1").find(":1: expected"),
              std::string::npos);
    EXPECT_NE(rsmtest::output_of(std::string(TESTRM_PATH) + " --bogus 2>&1").find("usage: testrm"), std::string::npos);
    // Without a node identifier its handles could not say where they live: it does not start.
    std::ofstream(kResources) << "R1 5\n";
    unlink("/etc/zt_node_id");
    unlink("/var/zt/cfg/zt_node_id");
    const std::string nameless = rsmtest::output_of(std::string(TESTRM_PATH) + " --resources " + kResources +
                                                    " --control /run/testrm.none 2>&1; echo rc=$?");
    write_node_id();
    EXPECT_NE(nameless.find("no node identifier"), std::string::npos) << nameless;
    EXPECT_NE(nameless.find("rc=1"), std::string::npos) << nameless;
    EXPECT_NE(access("/run/testrm.none", F_OK), 0) << "nothing made before the refusal";
}

} // namespace
