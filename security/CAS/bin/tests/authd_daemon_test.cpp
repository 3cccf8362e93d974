// authd as installed, on a harnessed host with a network of its own: the first start on a
// fresh node (key files, trusted host list, socket), the stop, the exit code of every
// start-up failure, a second daemon beside a running one, envelopes from the Python
// encoder (unknown services and requests, short and oversized frames), and clients run
// as ordinary users through setpriv.
#include <pwd.h>

#include <set>

#include <gtest/gtest.h>

#include <zt_log_listener.h>
#include <ztcas_hba.h>

#include "authd_test_util.h"

using namespace castest;

namespace {

const char kQuick[] = "HBA_KEYGEN_METHOD = RSA512\n";

std::string all_of(const std::vector<std::string> &lines)
{
    std::string s;
    for (auto &l : lines)
        s += l + "\n";
    return s;
}

// Key files made once and put back before each test that needs keys present.
class Started : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fresh_host();
        Daemon d(kQuick);
        ASSERT_TRUE(d.ready());
        EXPECT_EQ(d.stop(), 0);
        ASSERT_EQ(run("mkdir -p /tmp/keys && cp -p /var/zt/cfg/zt_has.* /tmp/keys/").status, 0);
    }
    void SetUp() override
    {
        fresh_host();
        ASSERT_EQ(run("cp -p /tmp/keys/zt_has.* /var/zt/cfg/").status, 0);
    }
};

// Before any test makes directories: the node as installed has the daemon's parents, so
// the first `authd -b` runs without a mkdir.
TEST(InstalledNode, AuthdRunsOnTheStagedDirectoriesAlone)
{
    for (const char *dir : {"/var/zt/IW/soc", "/var/zt/IW/run", "/var/zt/cfg"}) {
        struct stat st;
        ASSERT_EQ(lstat(dir, &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_uid, 0u) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
    Daemon d(kQuick);
    ASSERT_TRUE(d.ready());
    EXPECT_EQ(d.stop(), 0);
}

TEST(FreshHost, FirstStartMakesKeysListAndSocketAndTheStopCleansUp)
{
    fresh_host();
    // One more address, named in /etc/hosts, beside the loopback's.
    ASSERT_EQ(run("ip link set lo up && ip addr add 10.77.0.9/32 dev lo && "
                  "echo '10.77.0.9 authnode.example authnode' >> /etc/hosts").status, 0);
    ZtLogListener log;
    Daemon d("# the defaults: RSA1024 keys\nTRACE = false\n");
    ASSERT_TRUE(d.ready());

    struct stat st;
    ASSERT_EQ(stat("/var/zt/cfg/zt_has.qkf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_size, 12 + 259);
    ASSERT_EQ(stat("/var/zt/cfg/zt_has.pkf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_size, 12 + 133);
    const std::string pkf = read_file("/var/zt/cfg/zt_has.pkf");
    EXPECT_EQ(bytes_of(pkf.data(), 12), Bytes({0x01, 0x00, 0xec, 0xc5, 0x02, 0x20, 0x00, 0x00, 0x85, 0x00, 0x00, 0x00}));
    ASSERT_EQ(stat("/var/zt/cfg/zt_has.thl", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    const Result names = run("/usr/bin/python3 " CAS_TEST_DIR "/thl_names.py /var/zt/cfg/zt_has.thl "
                             "/var/zt/cfg/zt_has.pkf");
    const Result expected = run("for a in $(ip -4 -o addr show | awk '{print $4}'); do "
                                "getent hosts ${a%/*} | awk '{print $2}'; done | sort -u");
    EXPECT_EQ(names.out, expected.out + "key-matches\n");
    EXPECT_NE(expected.out.find("authnode.example"), std::string::npos) << expected.out;
    EXPECT_EQ(run("ls /var/zt/cfg | grep -c '\\.tmp$'").out, "0\n");

    EXPECT_EQ(run("test -S " CAS_SERVER_SOCKET " && stat -c %a " CAS_SERVER_SOCKET).out, "666\n");
    EXPECT_EQ(run("readlink /proc/" + std::to_string(d.pid()) + "/cwd").out, CAS_RUN_DIR "\n");
    EXPECT_NE(all_of(log.drain()).find("authd Daemon Started"), std::string::npos);

    // A socket left by a client that is gone, and a file that is no socket.
    ASSERT_EQ(run("/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"" CAS_CLIENT_DIR
                  "/casdead\")' && touch " CAS_CLIENT_DIR "/notes").status, 0);
    EXPECT_EQ(d.stop(), 0);
    EXPECT_NE(all_of(log.drain()).find("authd Daemon Stopped"), std::string::npos);
    EXPECT_NE(lstat(CAS_SERVER_SOCKET, &st), 0);
    EXPECT_EQ(entries(CAS_CLIENT_DIR), std::vector<std::string>{"notes"});
}

struct Start {
    std::string config; // null config file: none at all
    std::string prepare;
    std::string prefix;
    std::vector<std::string> args;
    int status;
    const char *record; // a text of the error-log record, or null
    const char *why;
    // In the foreground, the one line on standard error names the step and the reason
    // (these texts appear in it); under the controller nothing is printed (null).
    std::vector<std::string> said = {};
};

TEST_F(Started, EveryStartUpFailureHasItsExitCode)
{
    const std::string user = test_user("casdaemon");
    const Start cases[] = {
        {kQuick, "", "", {"-h"}, 1, nullptr, "help"},
        {kQuick, "", "", {"-b", "-x"}, 1, nullptr, "an unknown option"},
        {kQuick, "", "setpriv --reuid=65534 --regid=65534 --clear-groups ", {"-b"}, 1,
         "incorrect execution environment", "not root",
         {"authd: daemon set-up", "2651-002 authd is not running as root."}},
        {"", "", "", {"-b"}, 2, "error in configuration file", "an empty configuration",
         {"authd: reading the configuration file failed: 2651-004 Configuration file error."}},
        {"TRACE = maybe\n", "", "", {"-b"}, 2, "error in configuration file", "TRACE = maybe",
         {"configuration file failed", "2651-004"}},
        {"HBA_KEYGEN_METHOD = DSA\n", "", "", {"-b"}, 2, nullptr, "an unknown key method",
         {"configuration file failed", "2651-004"}},
        {kQuick, "rm /var/zt/cfg/zt_has.qkf", "", {"-b"}, 5,
         "key file /var/zt/cfg/zt_has.qkf not present", "a public key without its private key",
         {"host keys and the trusted host list failed: 2651-122", "/var/zt/cfg"}},
        {kQuick, "rm -rf /var/zt/IW/soc", "", {"-b"}, 1, nullptr, "no /var/zt/IW/soc",
         {"authd: daemon set-up", "failed: 2651-", "/var/zt/IW/soc"}},
        {kQuick, "", "", {}, 1, "cannot submit to Service Controller control",
         "without -b from a shell: not the controller's child"},
    };
    for (const Start &c : cases) {
        SetUp();
        ZtLogListener log;
        chmod("/dev/log", 0666); // as on a real system: every user may log
        if (!c.prepare.empty()) {
            ASSERT_EQ(run(c.prepare).status, 0) << c.why;
        }
        TempDir t;
        write_file(t / "authd.cfg", c.config);
        std::string argv;
        for (auto &a : c.args)
            argv += " " + a;
        const Result r = run(c.prefix + "env ZT_CAS_CONFIG=" + (t / "authd.cfg") + " timeout 60 " + kAuthd +
                             argv + " 2>" + (t / "stderr"));
        EXPECT_EQ(r.status, c.status) << c.why;
        const std::string said = read_file(t / "stderr");
        if (c.said.empty() || c.args != std::vector<std::string>{"-b"}) {
            EXPECT_EQ(said, "") << c.why;
        } else {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.why << ": " << said;
            EXPECT_EQ(said.back(), '\n') << c.why;
            for (const std::string &text : c.said)
                EXPECT_NE(said.find(text), std::string::npos) << c.why << ": " << said;
        }
        if (c.args == std::vector<std::string>{"-h"}) {
            EXPECT_EQ(r.out, "authd  [-b] [-h]\n");
        }
        if (c.record != nullptr) {
            EXPECT_NE(all_of(log.drain()).find(c.record), std::string::npos) << c.why;
        }
        struct stat st;
        EXPECT_NE(lstat(CAS_SERVER_SOCKET, &st), 0) << c.why;
    }
    // No ZT_CAS_CONFIG: the installed default is read, and without it there is none.
    SetUp();
    {
        Daemon d(kQuick);
        ASSERT_TRUE(d.ready());
        TempDir t;
        EXPECT_EQ(run("env -u ZT_CAS_CONFIG timeout 60 " + std::string(kAuthd) + " -b 2>" + (t / "err")).status, 12);
        EXPECT_EQ(read_file(t / "err"), "authd: making the server socket " CAS_SERVER_SOCKET
                                        " failed: 2651-006 Error on socket operation (bind(): errno = 98).\n");
        d.stop();
    }
    ASSERT_EQ(run("rm -f /usr/sbin/kestiv/cfg/authd.cfg /var/zt/cfg/authd.cfg").status, 0);
    EXPECT_EQ(run("env -u ZT_CAS_CONFIG timeout 60 " + std::string(kAuthd) + " -b").status, 2);
}

TEST_F(Started, ASecondDaemonNeverTakesALiveSocket)
{
    Daemon first(kQuick);
    ASSERT_TRUE(first.ready());
    struct stat before, after;
    ASSERT_EQ(lstat(CAS_SERVER_SOCKET, &before), 0);
    Daemon second(kQuick);
    EXPECT_EQ(second.wait(), 12);
    ASSERT_EQ(lstat(CAS_SERVER_SOCKET, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(socket_answers()); // the first one still serves
    // A daemon that died without its stop sequence leaves its socket: taken over.
    EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(lstat(CAS_SERVER_SOCKET, &after), 0);
    Daemon third(kQuick);
    EXPECT_TRUE(third.ready());
    EXPECT_EQ(third.stop(), 0);
}

TEST_F(Started, InterruptAndUserSignalRunTheSameStop)
{
    for (int sig : {SIGINT, SIGUSR1}) {
        ZtLogListener log;
        Daemon d(kQuick);
        ASSERT_TRUE(d.ready());
        EXPECT_EQ(d.stop(sig), 0) << sig;
        EXPECT_NE(all_of(log.drain()).find("authd Daemon Stopped"), std::string::npos) << sig;
        struct stat st;
        EXPECT_NE(lstat(CAS_SERVER_SOCKET, &st), 0) << sig;
    }
}

TEST_F(Started, EnvelopesFromThePythonEncoder)
{
    Daemon d(kQuick);
    ASSERT_TRUE(d.ready());
    EXPECT_EQ(python_client("send cais setu"), "100 0 \n");  // 'cais' registers no requests
    EXPECT_EQ(python_client("send hbas zzzz"), "101 0 \n");  // not one of 'hbas''s three
    EXPECT_EQ(python_client("send zzzz acqc"), "100 0 \n");
    // An 'hbas' request without a request body: the service answers 23 in its reply body.
    const std::string acqc = python_client("send hbas acqc");
    ASSERT_EQ(acqc.compare(0, 2, "0 "), 0) << acqc;
    const Bytes body = from_hex(acqc.substr(acqc.rfind(' ') + 1));
    sec_buffer_desc in = {int32_t(body.size()), const_cast<unsigned char *>(body.data())};
    hba_reply_desc reply;
    ASSERT_EQ(hba_unmarshal_reply(&in, &reply), 0);
    EXPECT_EQ(reply.rep_magic, 0x7665786Fu);
    EXPECT_EQ(reply.rep_rcode, 23u);
    ASSERT_NE(reply.rep_error, nullptr);
    EXPECT_EQ(reply.rep_error->cu_error_id, 23);
    hba_release_reply(&reply);

    // An envelope shorter than its head, and a frame of 4 GiB: closed unanswered, and
    // the daemon takes no memory for the second.
    EXPECT_EQ(python_client("raw " + std::string("00000023") + std::string(70, '0')), "closed\n");
    const long before = d.rss_kb();
    EXPECT_EQ(python_client("frame 0xFFFFFFFF"), "closed\n");
    EXPECT_LT(d.rss_kb() - before, 4096);
    EXPECT_TRUE(socket_answers());
    EXPECT_EQ(d.stop(), 0);
}

TEST_F(Started, OnlyTheConfiguredServicesAreOffered)
{
    Daemon d(std::string(kQuick) + "SERVICES = cas\n");
    ASSERT_TRUE(d.ready());
    EXPECT_EQ(python_client("send hbas acqc"), "100 0 \n");
    EXPECT_EQ(d.stop(), 0);
}

// 'acqc' gives the asking client a session key whatever the target; the credentials carry
// it, sealed, only for a host in the trusted host list, so that host's daemon gives the
// same key to the server, and for any other the server's daemon has none to give.
TEST_F(Started, EveryAcquireGivesAKeyAndOnlyAListedTargetGetsItSealed)
{
    const std::string user = test_user("casuser");
    // A second local name (an address of this host resolves to it), unknown to the list;
    // this host's canonical name, listed as the originator's.
    ASSERT_EQ(run("ip link set lo up && ip addr replace 10.77.0.10/32 dev lo && "
                  "echo '10.77.0.10 authother.example' >> /etc/hosts").status, 0);
    Daemon d(kQuick);
    ASSERT_TRUE(d.ready());
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    const std::string host = run("getent hosts " + std::string(name) + " | awk '{print $2}'").out;
    ASSERT_FALSE(host.empty());
    const std::string canonical = host.substr(0, host.find('\n'));
    ASSERT_EQ(run(HBA_CLIENT " import " + canonical + " $(" HBA_CLIENT " export)").status, 0);
    auto field = [](const std::string &out, const std::string &key) {
        const size_t at = out.find(key + "=");
        return at == std::string::npos ? std::string("?")
                                       : out.substr(at + key.size() + 1, out.find('\n', at) - at - key.size() - 1);
    };
    struct Case {
        std::string target;
        bool sealed;
        const char *why;
    };
    for (const Case &c : {Case{canonical, true, "listed"}, Case{"authother.example", false, "not listed"}}) {
        const std::string got = run(as_user(user) + HBA_CLIENT " acqc root " + c.target).out;
        EXPECT_EQ(field(got, "rcode"), "0") << c.why << got;
        const std::string skey = field(got, "skey");
        ASSERT_EQ(skey.size(), 16u) << c.why << ": the client's key in the reply\n" << got;
        for (size_t i = 0; i < 16; i += 2)
            EXPECT_EQ(__builtin_popcount(unsigned(std::stoi(skey.substr(i, 2), nullptr, 16))) % 2, 1)
                << c.why << ": DES parity of " << skey;
        const std::string creds = field(got, "creds");
        ASSERT_GT(creds.size(), 2u) << c.why;
        const std::string checked = run(HBA_CLIENT " auth " + creds).out;
        EXPECT_EQ(field(checked, "rcode"), "0") << c.why << checked;
        EXPECT_EQ(field(checked, "identity"), user + "@" + canonical) << c.why;
        EXPECT_EQ(field(checked, "skey"), c.sealed ? skey : "") << c.why << ": the server's key";
    }
    EXPECT_EQ(d.stop(), 0);
}

TEST_F(Started, ClientsRunAsOrdinaryUsers)
{
    const std::string user = test_user("casuser");
    Daemon d(kQuick);
    ASSERT_TRUE(d.ready());
    for (const std::string &who : {as_user(user), std::string()}) {
        const std::string acqc = run(who + CAS_HELPER " hbas acqc").out;
        EXPECT_EQ(acqc.compare(0, 18, "rc=0 rcode=0 body="), 0) << who << acqc;
        EXPECT_NE(acqc.find(" rep_rcode=0 error=\n"), std::string::npos) << who << acqc;
        EXPECT_EQ(run(who + CAS_HELPER " -n cais setu").out,
                  "rc=100 rcode=0 body=0 rep_rcode=-1 error=2651-013 Service 0x63616973 is not "
                  "supported by authd.\n") << who;
    }
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    EXPECT_EQ(d.stop(), 0);
}

} // namespace
