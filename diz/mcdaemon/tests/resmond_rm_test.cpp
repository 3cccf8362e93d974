// resmond under the master of a harnessed node with its resource manager TestRM: started
// by its StartCommand (a script that notes its signal state and execs rmpeer rm, the
// library's scripted manager), and played by the test itself over the real sockets:
// announcements and their checks, the client identifier, the segment agreed on and its
// key file, a queued announcement reconnected at once, a malformed stream answered,
// dumped and closed, a manager holding its lock but never listening, and no second start
// once a manager was connected; and testrm, the test database's manager on the real
// library, from its definition file: one start, its segment, the library's clean-up and
// invitation when the daemon stops, the restarted daemon reconnecting.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "resmond_test_util.h"
#include "rm_def.h"
#include "rm_wire.h"

#include <gtest/gtest.h>

namespace {

const std::string kSoc = "/var/zt/IW/soc/mc";
const std::string kLock = "/var/zt/IW/lck/mc/RMTestRM";
const std::string kKey = "/var/zt/IW/lck/mc/RMTestRMSHM";
const std::string kTrace = "/var/zt/IW/log/mc/trace";
constexpr uint16_t kTestRM = 0; // TestRM's identifier in the test database

void write_def(const std::string &props, const std::string &start)
{
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir(diz_rmdef_dir, 0755);
    const std::string path = std::string(diz_rmdef_dir) + "/TestRM.mdef";
    daetest::write_file(path, "ResourceManager\n\tClassKey=1\n\tStartCommand=" + start +
                                  "\n\tStopCommand=/bin/true\n\tStartTime=30\n" +
                                  (props.empty() ? "" : "\tProperties=" + props + "\n"));
    chmod(path.c_str(), 0644);
}

std::string log_text() { return daetest::read_file(rsmtest::kDefaultLog); }

bool log_has(const std::string &text)
{
    return mtest::eventually([&] { return log_text().find(text) != std::string::npos; });
}

bool trace_has(const std::string &text)
{
    return mtest::eventually([&] { return mtest::cmd({"traceview", kTrace}).out.find(text) != std::string::npos; });
}

// The TestRM line of the long status: descriptor and segment.
std::pair<int, int> status_of_testrm()
{
    std::smatch m;
    const std::string s = rsmtest::long_status();
    if (!std::regex_search(s, m, std::regex(R"(TestRM +\d+ +\d+ +(-?\d+) +(-?\d+))")))
        return {-9, -9};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

// One stream of packets as the library sends it.
std::string stream(const std::vector<std::string> &packets)
{
    std::string out(rm_stream_header_len(static_cast<uint32_t>(packets.size())), '\0');
    for (size_t i = 0; i < packets.size(); ++i) {
        const rm_stream_offset o = {static_cast<uint32_t>(out.size()), 0};
        memcpy(&out[16 + 8 * i], &o, 8);
        out += packets[i];
    }
    const rm_stream_header h = {static_cast<uint32_t>(out.size()), 1, 2, 2, 0, static_cast<uint32_t>(packets.size()), 0};
    memcpy(&out[0], &h, sizeof h);
    return out;
}

std::string notify_word(uint16_t code, uint32_t value)
{
    rm_notify_word w = {};
    w.h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof w), code, 0};
    w.value = value;
    return std::string(reinterpret_cast<const char *>(&w), sizeof w);
}

std::string identification(uint16_t rm_id, uint16_t code = RM_NTF_IDENTIFY)
{
    rm_identify r = {};
    r.h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof r), code, 0};
    r.rm_id = rm_id;
    r.class_key = 1;
    return stream({std::string(reinterpret_cast<const char *>(&r), sizeof r)});
}

int unix_connect(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void announce(const std::string &bytes)
{
    const int fd = unix_connect(kSoc + "/rmsrv");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Reads exactly n bytes within 60 s; false at the end of the stream.
bool read_exact(int fd, char *to, size_t n)
{
    while (n > 0) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return false;
        const ssize_t r = read(fd, to, n);
        if (r <= 0)
            return false;
        to += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

uint32_t word_at(const std::string &p, size_t at)
{
    uint32_t w;
    memcpy(&w, &p[at], 4);
    return w;
}

// The packets of the next stream, none at the end of the connection.
std::vector<std::string> next_stream(int fd)
{
    rm_stream_header h;
    if (!read_exact(fd, reinterpret_cast<char *>(&h), sizeof h) || h.length < 16 || h.length > 1 << 20)
        return {};
    std::string s(h.length, '\0');
    memcpy(&s[0], &h, sizeof h);
    if (!read_exact(fd, &s[16], h.length - 16))
        return {};
    std::vector<std::string> packets;
    for (uint32_t i = 0; i < h.count; ++i) {
        uint32_t off, head;
        memcpy(&off, &s[16 + 8 * i], 4);
        memcpy(&head, &s[off], 4);
        // The manager's library uses the structures of a packet where they lie: every
        // packet, and every command record of a group, starts on 8 bytes.
        EXPECT_EQ(off % 8, 0u) << "packet " << i;
        packets.push_back(s.substr(off, rm_packet_length(head)));
        const std::string &p = packets.back();
        if (rm_packet_kind(head) == RM_KIND_COMMAND_GROUP && p.size() >= sizeof(rm_command_group)) {
            rm_command_group g;
            memcpy(&g, p.data(), sizeof g);
            for (uint32_t c = 0; c < g.commands && sizeof g + 8 * (c + 1) <= p.size(); ++c)
                EXPECT_EQ(word_at(p, sizeof g + 8 * c) % 8, 0u) << "packet " << i << " command " << c;
        }
    }
    return packets;
}

uint16_t code_of(const std::string &p)
{
    uint16_t c;
    memcpy(&c, &p[4], 2);
    return c;
}
uint32_t word_of(const std::string &p, size_t at)
{
    uint32_t w;
    memcpy(&w, &p[at], 4);
    return w;
}

// The test as the manager TestRM: its listener on RMTestRM.0.
class FakeManager {
public:
    FakeManager()
    {
        unlink((kSoc + "/RMTestRM.0").c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s/RMTestRM.0", kSoc.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        chmod(a.sun_path, 0660);
        listen(listener_, 4);
    }
    ~FakeManager()
    {
        if (conn_ >= 0)
            close(conn_);
        close(listener_);
        unlink((kSoc + "/RMTestRM.0").c_str());
    }
    // The daemon's connection, within 60 s.
    bool accept_daemon()
    {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return false;
        if (conn_ >= 0)
            close(conn_);
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }
    bool connection_waiting()
    {
        pollfd p = {listener_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    void send(const std::string &bytes) { ASSERT_EQ(write(conn_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    std::vector<std::string> receive() { return next_stream(conn_); }
    void hang_up()
    {
        close(conn_);
        conn_ = -1;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
};

class RmNode : public ::testing::Test {
protected:
    void TearDown() override
    {
        node.stop();
        std::string path = std::string(diz_rmdef_dir) + "/TestRM.mdef";
        unlink(path.c_str());
    }
    rsmtest::ResmondNode node;
};

// The case that waits for the daemon's minute between tries, run as a ctest of its own.
class RmRetry : public RmNode {};

// A manager the test plays: the checks of an announcement, the greeting, the segment and
// its key file, the queued announcement, and the malformed stream.
TEST_F(RmNode, AnAnnouncedManagerIsConnectedCheckedAndClosedOnBadInput)
{
    write_def("", "/bin/false");
    ASSERT_TRUE(node.start("-d rmctrl=1"));

    // Announcements that speak for no manager, one a row.
    struct {
        std::string bytes;
        const char *as;
        const char *logged;
    } rows[] = {
        {identification(99), nullptr, "(99)"},               // above the highest identifier
        {identification(kTestRM, 0x2002), nullptr, "(8194)"},      // not an identification
        {identification(kTestRM), "65534", "(65534)"},             // not root
    };
    for (const auto &r : rows) {
        if (r.as == nullptr) {
            announce(r.bytes);
        } else {
            std::string hex;
            for (unsigned char c : r.bytes)
                hex += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
            const std::string cmd = "setpriv --reuid=" + std::string(r.as) +
                                    " /usr/bin/python3 -c \"import socket\ns=socket.socket(socket.AF_UNIX)\n"
                                    "s.connect('" + kSoc + "/rmsrv')\ntry:\n  s.sendall(b'" + hex +
                                    "')\nexcept OSError:\n  pass  # closed at once: the refusal\n\"";
            ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        }
        EXPECT_TRUE(log_has(std::string("2610-212 Incorrect Resource Manager ID notification is detected ") +
                            r.logged))
            << r.logged << "\n" << log_text();
    }

    FakeManager rm;
    announce(identification(kTestRM));
    ASSERT_TRUE(rm.accept_daemon());
    std::vector<std::string> first = rm.receive();
    ASSERT_EQ(first.size(), 1u);
    // The client identifier 1, its target none (type 0).
    EXPECT_EQ(first[0], std::string("\x18\0\0\x01\x01\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 24));

    // The segment: asked for, made, named back and recorded.
    rm.send(stream({notify_word(RM_NTF_SHM_ID, RM_NONE)}));
    std::vector<std::string> seg = rm.receive();
    ASSERT_EQ(seg.size(), 1u);
    EXPECT_EQ(code_of(seg[0]), RM_CTL_SHM_ID);
    EXPECT_EQ(word_of(seg[0], 8) & 0xFFFF, 0u) << "no control point as its target";
    const int id = static_cast<int>(word_of(seg[0], 20));
    shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, static_cast<size_t>(32 * sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(ds.shm_perm.uid, 0u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(daetest::read_file(kKey), std::to_string(id) + " " + std::to_string(ds.shm_segsz) + "\n");
    struct stat st;
    ASSERT_EQ(stat(kKey.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto [fd, shm] = status_of_testrm();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(shm, id);

    // Announced again while connected: queued, and taken when the connection breaks.
    announce(identification(kTestRM));
    EXPECT_TRUE(trace_has("identification of TestRM queued, 1 pending"));
    rm.hang_up();
    ASSERT_TRUE(rm.accept_daemon());
    first = rm.receive();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(code_of(first[0]), RM_CTL_CLIENT_ID);
    EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0) << "the old segment stays";
    EXPECT_EQ(daetest::read_file(kKey), "-1 " + std::to_string(32 * sysconf(_SC_PAGESIZE)) + "\n");

    // A stream whose second packet lies past its end: the first is handled, then an error
    // record of kind 1 and code 1, the close, a dump readable by root alone.
    std::string bad = stream({notify_word(RM_NTF_SHM_ID, RM_NONE), notify_word(RM_NTF_SHM_ID, RM_NONE)});
    const uint32_t past = static_cast<uint32_t>(bad.size()) + 100;
    memcpy(&bad[24], &past, 4);
    rm.send(bad);
    std::vector<std::string> answers, s;
    while (!(s = rm.receive()).empty())
        answers.insert(answers.end(), s.begin(), s.end());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(code_of(answers[0]), RM_CTL_SHM_ID);
    EXPECT_EQ(code_of(answers[1]), RM_CTL_ASYNC_ERROR);
    EXPECT_EQ(answers[1].size(), 76u);
    EXPECT_EQ(word_of(answers[1], 20), 1u);  // kind
    EXPECT_EQ(word_of(answers[1], 32), 1u);  // code
    std::smatch m;
    ASSERT_TRUE(log_has("2610-214 An incorrect message was received from the resource manager TestRM"));
    const std::string text = log_text();
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Error is \(1\) 1\. Message dump file is (\S+)\.)"))) << text;
    ASSERT_EQ(stat(m[1].str().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(daetest::read_file(m[1].str()), bad);
    EXPECT_TRUE(mtest::listed_active("ztdiz"));
    EXPECT_TRUE(mtest::eventually([] { return status_of_testrm().first == -1; }));
}

// A manager that holds its lock keeps its segment through a restart of the daemon: the new
// daemon takes it over from the key file, connects by the lock, and agrees on it.
TEST_F(RmNode, ARestartedDaemonTakesTheSegmentOver)
{
    write_def("", "/bin/false");
    mkdir("/var/zt/IW/lck", 0755);
    mkdir("/var/zt/IW/lck/mc", 0755);
    const int lock = open(kLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_len = 4;
    ASSERT_EQ(fcntl(lock, F_SETLK, &l), 0);
    ASSERT_TRUE(node.start("-d rmctrl=1 -d shm=1"));
    FakeManager rm; // listening only now: the daemon, finding the lock held, tries again
    ASSERT_TRUE(rm.accept_daemon());
    ASSERT_EQ(rm.receive().size(), 1u);
    rm.send(stream({notify_word(RM_NTF_SHM_ID, RM_NONE)}));
    std::vector<std::string> seg = rm.receive();
    ASSERT_EQ(seg.size(), 1u);
    const int id = static_cast<int>(word_of(seg[0], 20));

    ASSERT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_TRUE(rm.receive().empty()); // the old daemon's connection ends
    ASSERT_GT(rsmtest::start_resmond("-d rmctrl=1 -d shm=1"), 0);
    ASSERT_TRUE(rm.accept_daemon());
    std::vector<std::string> first = rm.receive();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(code_of(first[0]), RM_CTL_CLIENT_ID);
    rm.send(stream({notify_word(RM_NTF_SHM_ID, static_cast<uint32_t>(id))}));
    EXPECT_TRUE(mtest::eventually([&] { return status_of_testrm().second == id; }))
        << rsmtest::long_status() << mtest::cmd({"traceview", kTrace}).out;
    EXPECT_TRUE(trace_has("segment " + std::to_string(id) + " of TestRM taken over"));
    shmid_ds ds;
    EXPECT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    close(lock);
}

// An AutoStart manager: its StartCommand runs once with nothing blocked or ignored, its
// output is logged, it announces itself and is greeted; killed, it is not started again.
TEST_F(RmNode, AnAutoStartManagerIsStartedOnceAndGreeted)
{
    const std::string rmpeer = rsmtest::source_dir() + "/diz/rmgrapi/tests/rmpeer/rmpeer";
    unlink("/tmp/startrm.count");
    unlink("/tmp/rmpeer.log");
    daetest::write_file("/tmp/rmpeer.scenario", "");
    daetest::write_file("/tmp/startrm.sh",
                        "#!/bin/sh\necho $$ >> /tmp/startrm.count\n"
                        // The shell's own mask read by its builtins: a child (grep) could catch
                        // dash with every signal blocked around its fork.
                        "while read -r l; do case $l in SigBlk*|SigIgn*) echo \"$l\";; esac; done "
                        "< /proc/$$/status > /tmp/startrm.sigs\necho hello from TestRM\n"
                        "exec /usr/bin/python3 " + rmpeer +
                            " rm --cluster IW --name TestRM --scenario /tmp/rmpeer.scenario --log /tmp/rmpeer.log --rm-id 0\n");
    chmod("/tmp/startrm.sh", 0755);
    write_def("AutoStart", "/tmp/startrm.sh");
    ASSERT_TRUE(node.start("-d rmctrl=1"));
    ASSERT_TRUE(mtest::eventually([] {
        return daetest::read_file("/tmp/rmpeer.log").find("packet 1 0x1001 180000010110000000000000000000000000000001000000") !=
               std::string::npos;
    })) << daetest::read_file("/tmp/rmpeer.log") << log_text() << mtest::cmd({"traceview", kTrace}).out;
    EXPECT_EQ(daetest::read_file("/tmp/startrm.sigs"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_TRUE(log_has("2610-210 Output from the Resource Manager TestRM start command:\nhello from TestRM"))
        << log_text();
    const pid_t pid = std::stoi(daetest::read_file("/tmp/startrm.count"));
    kill(pid, SIGKILL);
    EXPECT_TRUE(mtest::eventually([] { return status_of_testrm().first == -1; }));
    EXPECT_TRUE(trace_has("connection of TestRM on fd"));
    EXPECT_EQ(daetest::read_file("/tmp/startrm.count"), std::to_string(pid) + "\n");
}

// A manager holding its lock but not listening: four tries 2 s apart, then 60 s; once its
// lock is free, the next try is the last. (Its own ctest: it waits for the minute.)
TEST_F(RmRetry, AManagerThatNeverListensIsTriedFourTimesThenEveryMinuteUntilItsLockGoes)
{
    write_def("", "/bin/false");
    mkdir("/var/zt/IW/lck", 0755);
    mkdir("/var/zt/IW/lck/mc", 0755);
    unlink((kSoc + "/RMTestRM.0").c_str());
    const int lock = open(kLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_len = 4;
    ASSERT_EQ(fcntl(lock, F_SETLK, &l), 0);
    ASSERT_TRUE(node.start("-d rmctrl=1"));
    std::string trace;
    EXPECT_TRUE(mtest::eventually([&] {
        trace = mtest::cmd({"traceview", kTrace}).out;
        return trace.find("retry of TestRM in 60 s (attempt 5)") != std::string::npos;
    })) << trace;
    for (int attempt = 1; attempt <= 4; ++attempt)
        EXPECT_NE(trace.find("retry of TestRM in 2 s (attempt " + std::to_string(attempt) + ")"), std::string::npos)
            << attempt;
    EXPECT_EQ(trace.find("retry of TestRM in 2 s (attempt 5)"), std::string::npos) << trace;
    close(lock);
    EXPECT_TRUE(mtest::eventually([&] {
        trace = mtest::cmd({"traceview", kTrace}).out;
        return trace.find("lock of TestRM not held: no more tries") != std::string::npos;
    }, 100000)) << trace;
    const size_t last = trace.find("lock of TestRM not held: no more tries");
    EXPECT_EQ(trace.find("retry of TestRM", last), std::string::npos) << "no try set after it";
}

// testrm, the test database's manager on the real library, from its definition file
// (AutoStart): started once (strace of the master and everything under it), with nothing
// blocked or ignored; its segment as ipcs and shmzone.py see it, attached by testrm; the
// daemon's death runs the library's clean-up and the restarted daemon connects to the
// same testrm and keeps the segment's identifier, with no second start.
class TestRMNode : public RmNode {
protected:
    void TearDown() override
    {
        if (testrm_ > 0) {
            ctl_exit();
            if (!daetest::wait_gone(testrm_, 30))
                kill(testrm_, SIGKILL);
        }
        if (strace_ > 0) {
            kill(strace_, SIGTERM);
            waitpid(strace_, nullptr, 0);
        }
        RmNode::TearDown();
    }
    static void ctl_exit()
    {
        const int fd = unix_connect("/run/testrm.ctl");
        if (fd < 0)
            return;
        if (write(fd, "exit\n", 5) == 5) {
            char b[16];
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 30000) == 1 && read(fd, b, sizeof b) < 0)
                b[0] = 0;
        }
        close(fd);
    }
    // strace -f of the master: every program its subsystems and their children run.
    bool trace_master(const std::string &out)
    {
        const std::string pid = std::to_string(node.master());
        strace_ = fork();
        if (strace_ == 0) {
            execl("/usr/bin/strace", "strace", "-f", "-qq", "-e", "trace=execve", "-o", out.c_str(), "-p", pid.c_str(),
                  nullptr);
            _exit(127);
        }
        return mtest::eventually([&] {
            const std::string status = daetest::read_file("/proc/" + pid + "/status");
            return status.find("TracerPid:\t0\n") == std::string::npos && status.find("TracerPid:") != std::string::npos;
        });
    }
    pid_t strace_ = -1, testrm_ = -1;
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(TestRMNode, TestRMIsStartedOnceGetsItsSegmentAndOutlivesTheDaemon)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace";
    const std::string trm_trace = "/var/zt/IW/log/mc/testrm.trace";
    const std::string execs = "/tmp/resmond_rm_test.execve";
    unlink(execs.c_str());
    unlink(trm_trace.c_str());
    // The definition file as staged, its StartCommand asking for the signal report.
    std::string def = daetest::read_file("/usr/lib/zt-test/cdb/TestRM.mdef");
    const std::string start = "StartCommand=/usr/lib/zt-test/testrm";
    ASSERT_NE(def.find(start + "\n"), std::string::npos) << def;
    def.replace(def.find(start), start.size(), "StartCommand=\"/usr/lib/zt-test/testrm --report-signals\"");
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir(diz_rmdef_dir, 0755);
    const std::string path = std::string(diz_rmdef_dir) + "/TestRM.mdef";
    daetest::write_file(path, def);
    chmod(path.c_str(), 0644);

    ASSERT_TRUE(node.start_master());
    // The library invites the daemon on dcm.TestRM before rmsrv: the test listens there.
    mkdir("/var/zt/IW/soc", 0755);
    mkdir(kSoc.c_str(), 0755);
    const std::string dcm = kSoc + "/dcm.TestRM";
    unlink(dcm.c_str());
    const int invited = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un da = {};
    da.sun_family = AF_UNIX;
    snprintf(da.sun_path, sizeof da.sun_path, "%s", dcm.c_str());
    ASSERT_EQ(bind(invited, reinterpret_cast<sockaddr *>(&da), sizeof da), 0);
    ASSERT_EQ(listen(invited, 4), 0);
    // The next identification there: the manager identifier, -1 for none within 60 s.
    const auto invitation = [&] {
        pollfd p = {invited, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return -1;
        const int c = accept4(invited, nullptr, nullptr, SOCK_CLOEXEC);
        char head[24]; // the stream header and the packet's offset
        rm_identify r = {};
        const bool whole = read_exact(c, head, sizeof head) && read_exact(c, reinterpret_cast<char *>(&r), sizeof r);
        close(c);
        return whole && r.h.head.code == RM_NTF_IDENTIFY ? static_cast<int>(r.rm_id) : -1;
    };
    ASSERT_TRUE(trace_master(execs));
    ASSERT_TRUE(node.start_daemon("-d rmctrl=1 -d shm=1"));

    // Started with nothing blocked or ignored (its first output, logged by the daemon).
    ASSERT_TRUE(log_has("2610-210 Output from the Resource Manager TestRM start command:\n"
                        "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000"))
        << log_text() << mtest::cmd({"traceview", kTrace}).out;
    // Connected: the library took the client identifier (its RMCP is told), asked for a
    // segment with none of its own and was named one.
    int id = -1;
    ASSERT_TRUE(mtest::eventually([&] {
        const std::string key = daetest::read_file(kKey);
        id = key.empty() ? -1 : std::stoi(key);
        return id >= 0 && status_of_testrm().second == id;
    })) << rsmtest::long_status() << mtest::cmd({"traceview", kTrace}).out;
    EXPECT_TRUE(mtest::eventually([&] {
        return mtest::cmd({"traceview", trm_trace}).out.find("ConnectionChanged RMCP connected") != std::string::npos;
    })) << mtest::cmd({"traceview", trm_trace}).out;
    const long page = sysconf(_SC_PAGESIZE);
    shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_TRUE(mtest::eventually([&] { return shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 1; }))
        << "testrm attached it, the daemon did not stay";
    testrm_ = ds.shm_lpid;
    char exe[256] = {};
    EXPECT_GT(readlink(("/proc/" + std::to_string(testrm_) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    EXPECT_STREQ(exe, "/usr/lib/zt-test/testrm") << "the segment's last user is testrm";
    // ipcs -m: key shmid owner perms bytes nattch status.
    std::smatch m;
    const std::string ipcs = mtest::cmd({"/usr/bin/ipcs", "-m"}).out;
    ASSERT_TRUE(std::regex_search(ipcs, m, std::regex("0x00000000 +" + std::to_string(id) + R"( +(\S+) +(\d+) +(\d+) +(\d+))")))
        << ipcs << mtest::cmd({"/usr/bin/ipcs", "-m"}).err;
    EXPECT_EQ(m[1], "root");
    EXPECT_EQ(m[2], "660");
    EXPECT_EQ(std::stol(m[3]), 32 * page);
    EXPECT_EQ(m[4], "1");
    struct stat sb;
    ASSERT_EQ(stat(kKey.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(daetest::read_file(kKey), std::to_string(id) + " " + std::to_string(32 * page) + "\n");
    const std::string zone =
        mtest::cmd({"/usr/bin/python3", rsmtest::source_dir() + "/diz/mcdaemon/tests/shmzone.py", std::to_string(id)}).out;
    EXPECT_NE(zone.find("magic DIZ Shared Memory Magic String! nul\n"), std::string::npos) << zone;
    EXPECT_NE(zone.find("countdown " + std::to_string((page - 552) / 4) + "..1 ok"), std::string::npos) << zone;

    // The daemon dies (killed: an orderly stop would end the manager it started):
    // testrm's library cleans up and invites it again; the daemon started anew finds
    // testrm by its lock, connects, and the segment stays.
    const pid_t killed = node.pid();
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    EXPECT_TRUE(mtest::eventually([&] {
        return mtest::cmd({"traceview", trm_trace}).out.find("ConnectionChanged RMCP disconnected") != std::string::npos;
    })) << mtest::cmd({"traceview", trm_trace}).out;
    EXPECT_EQ(invitation(), kTestRM) << "the first start's";
    EXPECT_EQ(invitation(), kTestRM) << "after the clean-up: invited again";
    // ztdiz is defined to be started again when it ends unasked: the controller does.
    ASSERT_TRUE(mtest::eventually([&] {
        std::smatch m;
        const std::string l = mtest::cmd({"svcls", "-s", "ztdiz"}).out;
        return std::regex_search(l, m, std::regex(R"( ztdiz +(\d+) +active)")) && std::stoi(m[1]) != killed;
    })) << mtest::cmd({"svcls", "-s", "ztdiz"}).out;
    EXPECT_TRUE(mtest::eventually([&] {
        const auto [fd, seg] = status_of_testrm();
        return fd >= 0 && seg == id;
    })) << rsmtest::long_status() << mtest::cmd({"traceview", kTrace}).out;
    EXPECT_TRUE(mtest::eventually([&] {
        return count_of(mtest::cmd({"traceview", trm_trace}).out, "ConnectionChanged RMCP connected") == 2;
    })) << mtest::cmd({"traceview", trm_trace}).out;
    EXPECT_TRUE(trace_has("segment " + std::to_string(id) + " of TestRM taken over"));
    EXPECT_EQ(kill(testrm_, 0), 0) << "the same testrm";

    // One start in all: the daemon's children ran testrm once.
    const std::string calls = daetest::read_file(execs);
    EXPECT_EQ(count_of(calls, "execve(\"/usr/lib/zt-test/testrm\""), 1u) << calls;
    close(invited);
    unlink(dcm.c_str());
}

} // namespace
