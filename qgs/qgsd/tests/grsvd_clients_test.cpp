// Admission at the daemon's client socket with the daemon's own user check (mode 0666),
// the daemon started by tools/run on a harnessed node under the controller master, its
// clients run as other users through setpriv: a user outside grsvuser sees the
// connection end before any notice and is counted a bad request; after gpasswd and the
// controller's refresh it hears the node number notice (100); root, a user of primary
// group grsvuser and members by name are admitted; a client whose own socket file others
// may read is refused (-110), root too; a socket file swapped for a link before the
// accept is neither trusted nor removed; 17 users fill the password cache past its
// first 16 slots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fc_lib_test_util.h"
#include "grsvd_test_util.h"

using grsvdtest::contains;
using grsvdtest::wait_for;
using tpsvtest::read_file;
using tpsvtest::write_file;

namespace {

// What the daemon grew by is held to a bound only in the plain build: under the sanitizer
// its freed memory waits in the quarantine, and every block has its red zones.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

const std::string kLog = "/var/ha/log/grsv.default";
const std::string kOut = "/var/ha/log/grsv.out";
const std::string kSocket = "/var/ha/soc/grsvdsocket";
const std::string kClients = "/var/ha/soc/grsv.clients";
const std::string kTrace = "/tmp/grsvd_clients.trace";
const std::string kClient = "/tmp/grsvd_clients/client.py";

// A client of the daemon: its own end bound to a socket file of the given mode in the
// clients' directory (with "link", renamed and a link put in its place before it
// connects), its init sent; prints "notice T" for the first notification, or "eof".
const char *const kClientScript = R"(import os, socket, struct, sys
sys.path.insert(0, "/usr/lib/zt-test")
from gswire import client
mode, daemon, own = int(sys.argv[1], 8), sys.argv[2], sys.argv[3]
how = sys.argv[4] if len(sys.argv) > 4 else ""
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
os.umask(0o077)
s.bind(own)
os.chmod(own, mode)
if how == "link":
    os.rename(own, own + ".real")
    os.symlink(own + ".real", own)
s.connect(daemon)
body = client.Init(pid=os.getpid(), version=10, euid=os.geteuid(), egid=os.getegid(), cwd=b"/").encode()
head = b""
try:
    s.sendall(struct.pack("=HH", client.INIT, len(body)) + body)
except (BrokenPipeError, ConnectionResetError):  # refused before the init went out
    head = None
s.settimeout(60)
while head is not None and len(head) < 4:
    try:
        b = s.recv(4 - len(head))
    except ConnectionResetError:  # closed with the init unread
        b = b""
    if not b:
        break
    head += b
print("eof" if head is None or len(head) < 4 else "notice %d" % struct.unpack("=HH", head)[0])
)";

// Many requests of one user: "conns N" opens N connections, each with its own socket
// file and its init, and counts those that hear a notice; "joins N PREFIX" joins the
// groups PREFIX0 ... on one connection and counts the approvals and the delayed errors
// (with their codes). It prints one line, then holds its connections until the file
// STOP exists.
const std::string kMany = "/tmp/grsvd_clients/many.py";
const std::string kStop = "/tmp/grsvd_clients/stop";
const char *const kManyScript = R"(import os, socket, struct, sys, time
sys.path.insert(0, "/usr/lib/zt-test")
from gswire import client as c
daemon, own, stop, what, n = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
os.umask(0o077)
def connect(k):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind("%s.%d" % (own, k))
    os.chmod("%s.%d" % (own, k), 0o600)
    s.connect(daemon)
    body = c.Init(pid=os.getpid(), version=10, euid=os.geteuid(), egid=os.getegid(), cwd=b"/").encode()
    try:
        s.sendall(c.frame(c.INIT, body))
    except (BrokenPipeError, ConnectionResetError):  # refused before the init went out
        pass
    s.settimeout(60)
    return s
def notice(s):
    head = b""
    while len(head) < 4:
        b = s.recv(4 - len(head))
        if not b:
            return None, b""
        head += b
    t, length = struct.unpack("=HH", head)
    body = b""
    while len(body) < length:
        body += s.recv(length - len(body))
    return t, body
held = []
if what == "conns":
    admitted = 0
    for k in range(n):
        s = connect(k)
        try:
            t, _ = notice(s)
        except (ConnectionResetError, BrokenPipeError, socket.timeout):
            t = None
        admitted += t is not None
        held.append(s)
    print("admitted %d refused %d" % (admitted, n - admitted), flush=True)
else:
    s = connect(0)
    held.append(s)
    prefix = sys.argv[6].encode()
    for k in range(n):
        attrs = c.Attrs(1, c.ATTR_MARK, 10, 0, 1, 1, 1, 0, 0, 0, prefix + str(k).encode())
        s.sendall(c.frame(c.JOIN, c.Join(k, attrs, 1, b"p").encode()))
    approved, refused = set(), {}
    while len(approved) + len(refused) < n:
        t, body = notice(s)
        if t is None:
            break
        if t == c.N_APPROVED:
            approved.add(struct.unpack_from("=i", body, 4)[0])
        elif t == c.N_DELAYED_ERROR:
            e = c.DelayedError.decode(body)
            refused[e.token] = e.rc
    print("approved %d refused %d rc %s" % (len(approved), len(refused), ",".join(sorted({str(v) for v in refused.values()}))), flush=True)
while not os.path.exists(stop):
    time.sleep(0.1)
)";

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0)
            out.append(b, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class Admission : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The daemon's own check, and the debug lines of the caches.
        setenv("GRSV_ENV", "QGSD_AUTH_BY_DAEMON= QGSD_TLEVEL=0x1E1F", 1);
        std::string out;
        ASSERT_TRUE(grsvdtest::start_node(true, kTrace, &out)) << out;
        ASSERT_TRUE(wait_for([] { return contains(read_file(kLog), "Now begin to accept the client connections."); },
                             90))
            << read_file(kOut) << read_file(kLog);
        ASSERT_EQ(0, system("mkdir -p /tmp/grsvd_clients && chmod 0755 /tmp/grsvd_clients"));
        write_file(kClient, kClientScript);
        write_file(kMany, kManyScript);
        std::string users = "useradd -M gsout && useradd -M -g grsvuser gsprim";
        for (int i = 1; i <= 17; ++i)
            users += " && useradd -M gsm" + std::to_string(i) + " && gpasswd -a gsm" + std::to_string(i) +
                     " grsvuser >/dev/null";
        ASSERT_EQ("", run(users));
    }
    static void TearDownTestSuite() { grsvdtest::stop_node(); }

    // The client as user (root: no setpriv), its own file NAME of mode in the clients'
    // directory; what it printed.
    static std::string client(const std::string &user, const char *mode, const std::string &name,
                              const char *how = "")
    {
        // A user's process of another group than its primary one: "USER:GID".
        const size_t colon = user.find(':');
        const std::string login = user.substr(0, colon);
        const std::string gid = colon != std::string::npos ? user.substr(colon + 1) : "$(id -g " + login + ")";
        const std::string as =
            user == "root" ? "" : "setpriv --reuid=" + login + " --regid=" + gid + " --init-groups ";
        return run("timeout 90 " + as + "/usr/bin/python3 " + kClient + " " + mode + " " + kSocket + " " + kClients + "/" +
                   name + " " + how);
    }
    // The daemon's admission line for request n with the counters after it.
    static bool admitted(int n, int good, int bad)
    {
        return wait_for([&] {
            return contains(read_file(kLog), "[request #" + std::to_string(n) + "/good: " + std::to_string(good) +
                                                 "/bad: " + std::to_string(bad) + "]");
        });
    }
    // kMany as user (root: no setpriv) with the arguments, its line read; it runs on
    // until kStop exists (stop_many).
    static std::string many(const std::string &user, const std::string &args)
    {
        const std::string as = user == "root" ? "" : "setpriv --reuid=" + user + " --regid=$(id -g " + user +
                                                        ") --init-groups ";
        FILE *p = popen(("timeout 120 " + as + "/usr/bin/python3 " + kMany + " " + kSocket + " " + kClients + "/" +
                         user + " " + kStop + " " + args + " 2>&1")
                            .c_str(),
                        "r");
        char line[256] = "";
        if (p == nullptr || fgets(line, sizeof line, p) == nullptr)
            line[0] = '\0';
        if (strncmp(line, "Traceback", 9) == 0) { // the whole story, for the failure's message
            std::string all(line);
            while (fgets(line, sizeof line, p) != nullptr)
                all += line;
            pclose(p);
            return all;
        }
        manys_.push_back(p);
        std::string out(line);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static void stop_many()
    {
        write_file(kStop, "");
        for (FILE *p : manys_)
            if (p != nullptr)
                pclose(p);
        manys_.clear();
        unlink(kStop.c_str());
    }
    // grsvd's resident memory, in bytes.
    static long long daemon_rss()
    {
        return std::stoll(run("awk '/^VmRSS:/ {print $2}' /proc/$(pidof grsvd)/status")) * 1024;
    }
    static inline std::vector<FILE *> manys_;

    static bool refused(int rc, int n, int good, int bad)
    {
        return wait_for([&] {
            return contains(read_file(kLog), "Could not initialize supplicant, error: " + std::to_string(rc) +
                                                 "[request #" + std::to_string(n) + "/good: " + std::to_string(good) +
                                                 "/bad: " + std::to_string(bad) + "] sockError=0");
        });
    }
};

TEST_F(Admission, TheDaemonChecksEachUserAndEachClientsOwnSocketFile)
{
    EXPECT_EQ("666 grsvuser", run("stat -c '%a %G' " + kSocket));
    EXPECT_EQ("1777 root", run("stat -c '%a %U' " + kClients));
    int n = 0, good = 0, bad = 0;
    const struct {
        const char *why;
        const char *user;
        const char *mode;
        const char *how;
        const char *before; // a command run first, or none
        const char *heard;
        int rc; // 0: admitted, else the refusal
    } rows[] = {
        {"a user outside grsvuser", "gsout", "600", "", nullptr, "eof", -149},
        {"the same user once a member, after the refresh", "gsout", "600", "",
         "gpasswd -a gsout grsvuser >/dev/null && /usr/lib/zt-test/tpsvrefresh grsv", "notice 100", 0},
        {"root", "root", "600", "", nullptr, "notice 100", 0},
        // Running with another group: its primary group in the user database decides.
        {"a user whose primary group is grsvuser", "gsprim:65534", "600", "", nullptr, "notice 100", 0},
        {"its own socket file readable by others", "gsprim", "644", "", nullptr, "eof", -110},
        {"root's file readable by others", "root", "644", "", nullptr, "eof", -110},
        {"its own socket file swapped for a link", "gsprim", "600", "link", nullptr, "eof", -110},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        if (r.before != nullptr) {
            ASSERT_EQ(0, system((std::string(r.before) + " >/dev/null").c_str())) << r.before;
        }
        const std::string name = "t" + std::to_string(n + 1);
        EXPECT_EQ(r.heard, client(r.user, r.mode, name, r.how));
        ++n;
        if (r.rc == 0) {
            ++good;
            EXPECT_TRUE(admitted(n, good, bad)) << read_file(kLog);
        } else {
            ++bad;
            EXPECT_TRUE(refused(r.rc, n, good, bad)) << read_file(kLog);
        }
        struct stat st;
        const std::string own = kClients + "/" + name;
        if (strcmp(r.how, "link") == 0) {
            // Neither trusted nor removed: the link, and the socket it names, stay.
            EXPECT_EQ(0, lstat(own.c_str(), &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(0, lstat((own + ".real").c_str(), &st));
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
        } else if (strcmp(r.mode, "600") == 0) {
            // The client's own 0600 socket: trusted and removed.
            EXPECT_NE(0, lstat(own.c_str(), &st)) << own;
        } else {
            EXPECT_EQ(0, lstat(own.c_str(), &st)) << own;
        }
    }
    EXPECT_TRUE(contains(read_file(kLog), "User gsout is not a supplementary user of group ")) << read_file(kLog);
    EXPECT_TRUE(contains(read_file(kLog), "UserAuth: Cleanup user authentication cache area"));

    // 17 members by name: each admitted; the password cache holds them past 16 slots
    // (gsout and gsprim came first).
    for (int i = 1; i <= 17; ++i) {
        const std::string user = "gsm" + std::to_string(i);
        EXPECT_EQ("notice 100", client(user, "600", "m" + std::to_string(i))) << user;
        ++n;
        ++good;
        EXPECT_TRUE(admitted(n, good, bad)) << user;
    }
    const std::string last = run("id -u gsm17");
    EXPECT_TRUE(contains(read_file(kLog), "UserAuth: An user (UID=" + last + ") is loaded to slot 18"))
        << read_file(kLog);
}

// A user's joins make at most 256 groups served: the others are refused with
// GR_SV_NOT_SUPPORTED (21) and one line while the refusals go on; the daemon grows by
// those 256 groups, not by the 1000 asked for; root's join to a new group goes on.
TEST_F(Admission, AUsersJoinsMakeAtMost256GroupsAndRootsStillMakesOne)
{
    // The debug lines of 1000 joins would fill the log past its length (and its backup).
    ASSERT_TRUE(contains(run("gslogsize -s grsv -a 1000000"), "will be 1000000")) << run("gslogsize -s grsv");
    const long long before = daemon_rss();
    EXPECT_EQ("approved 256 refused 744 rc 21", many("gsm1", "joins 1000 m1g"));
    const long long grown = daemon_rss() - before;
    printf("256 groups of a user: the daemon grew by %lld KiB\n", grown >> 10);
    // Each group served costs the daemon a few KiB (its records, its meta group and the
    // name server's, the provider): 16 KiB a group is the margin.
    if (kMemoryMeasured) {
        EXPECT_LT(grown, 256ll * 16 * 1024);
    }
    const std::string uid = run("id -u gsm1");
    const auto refusals = [&] {
        return run("grep -c 'Refused a join of uid " + uid +
                   " to a group not served here: 256 groups made by that user are served' " + kLog);
    };
    EXPECT_TRUE(wait_for([&] { return refusals() != "0"; })) << read_file(kLog);
    EXPECT_EQ("1", refusals()) << "one line for the 744 refusals";
    EXPECT_EQ("approved 1 refused 0 rc ", many("root", "joins 1 rootg"));
    EXPECT_EQ("approved 0 refused 1 rc 21", many("gsm1", "joins 1 again"))
        << "its groups stay while it serves them";
    stop_many();
}

// 16 more users making 256 groups each: the daemon serves at most 4096 groups for users
// other than root; the joins past that are refused with 21, one line while that goes on;
// root's join still makes a group.
TEST_F(Admission, UsersTogetherMakeAtMost4096GroupsServed)
{
    const auto served = [] {
        return std::stoi(run("gsgroups -s grsv | sed -n 's/^Number of groups: //p' | head -1"));
    };
    const int at_first = served();
    const long long before = daemon_rss();
    int approved = 0, refused = 0;
    for (int i = 2; i <= 17; ++i) {
        const std::string user = "gsm" + std::to_string(i);
        const std::string line = many(user, "joins 256 " + user + "g");
        int a = 0, r = 0;
        ASSERT_EQ(2, sscanf(line.c_str(), "approved %d refused %d", &a, &r)) << line;
        if (r > 0) {
            EXPECT_NE(std::string::npos, line.find(" rc 21")) << line;
        }
        approved += a;
        refused += r;
    }
    const int now = served();
    EXPECT_LE(now, 4096);
    EXPECT_EQ(approved + refused, 16 * 256);
    EXPECT_GE(refused, at_first) << "the groups served before left no room for as many";
    EXPECT_TRUE(wait_for([] { return contains(read_file(kLog), " 4096 groups are served"); })) << read_file(kLog);
    const long long grown = daemon_rss() - before;
    printf("%d groups more: the daemon grew by %lld KiB\n", now - at_first, grown >> 10);
    if (kMemoryMeasured) {
        EXPECT_LT(grown, (4096ll - at_first) * 16 * 1024);
    }
    EXPECT_EQ("approved 1 refused 0 rc ", many("root", "joins 1 rootg2"));
    stop_many();
}

// 15 users of the group with 64 connections each: the others' connections stop at 836,
// so that the last 64 of the 900 stay root's; root's client is admitted, one more of a
// user's is not.
TEST_F(Admission, UsersTogetherLeaveRoomForRootsClients)
{
    const long long before = daemon_rss();
    int admitted = 0;
    for (int i = 1; i <= 15; ++i) {
        const std::string line = many("gsm" + std::to_string(i), "conns 64");
        int a = 0, r = 0;
        ASSERT_EQ(2, sscanf(line.c_str(), "admitted %d refused %d", &a, &r)) << line;
        admitted += a;
    }
    EXPECT_EQ(836, admitted);
    EXPECT_EQ("admitted 1 refused 0", many("root", "conns 1")) << "root's client after the users' 836";
    EXPECT_EQ("admitted 0 refused 1", many("gsm16", "conns 1"));
    EXPECT_TRUE(contains(read_file(kLog), " 836 client connections are open")) << read_file(kLog);
    const long long grown = daemon_rss() - before;
    printf("837 clients: the daemon grew by %lld KiB\n", grown >> 10);
    if (kMemoryMeasured) {
        EXPECT_LT(grown, 900ll * 8 * 1024) << "8 KiB a client is the margin";
    }
    stop_many();
}

// A member that never reads, cut once it leaves more than 256 KiB unread, while root's
// provider sends 1,000 messages in the same group: each of them is answered in time,
// approved, or, the one the cut member's failure protocol overtook, refused as collided
// (GR_SV_COLLIDE) and approved when sent again; none waits for ever.
TEST_F(Admission, AMemberThatNeverReadsStallsNoOtherProvider)
{
    const std::string script = std::string(getenv("ZT_SOURCE_DIR")) + "/qgs/qgsd/tests/grsv_unread_member.py";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const std::string got = run("timeout 100 /usr/bin/python3 " + script + " " + kSocket + " " + kClients +
                                    "/unread gu" + std::to_string(round) + " 1000 1400 15");
        int passed = 0, collided = 0;
        char cut[8] = "";
        EXPECT_EQ(3, sscanf(got.c_str(), "passed %d collided %d cut %7s", &passed, &collided, cut)) << got;
        EXPECT_EQ(passed, 1000) << got;
        EXPECT_LE(collided, 3) << got;
        EXPECT_STREQ(cut, "yes") << "the member was cut: " << got;
        printf("round %d: %s\n", round, got.c_str());
    }
}

} // namespace
