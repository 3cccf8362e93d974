// The client library against a scripted daemon (gspeer gsd, in the harness): setup and
// its paths, the refusals with their messages, hostile notifications, a lost daemon and,
// in the threaded build, several dispatching threads. Built once per library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <gr_sv.h>

namespace {

// Drives the installed client library from this process while a forked python3 child plays the
// daemon from a script given as words. Peer starts that child, keeps its output in a log and reaps
// it; tests look for text in the log to learn what the daemon received. On the client side the
// fixture sets up, joins and dispatches, and the callbacks append one string per notification to
// seen, under seen_mutex, for the tests to compare. The usual order is a listening peer, setup,
// join, dispatch until seen holds enough, then a quit or a close by the daemon.
const char *const kDir = "/x";
// Where the variables set in SetUp lead the library: the prefix "/x/sock." followed by "p1". The
// clients' directory ends in the same name, so a change to one of them needs the others changed
// too.
const char *const kSocket = "/x/sock.p1";
const char *const kClients = "/var/ha/soc/grsv.clients.p1";
const char *const kPeer = "/usr/lib/zt-test/gspeer";

// A file that cannot be opened reads as an empty string, so a caller that polls for text just
// looks again.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One gspeer gsd and its output.
class Peer {
public:
    // Forks and runs the scripted daemon, then returns at once: the child may not listen yet, so
    // tests wait for "listening" before they call setup. The script words follow the fixed
    // arguments, and the process id with a running number keeps the logs of several peers apart.
    explicit Peer(std::vector<std::string> args, const char *socket = kSocket)
    {
        // A fresh file before the peer starts: what it says is this peer's alone.
        log_ = "/tmp/gsd." + std::to_string(getpid()) + "." + std::to_string(++count_) + ".log";
        close(open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        std::vector<std::string> argv = {"python3", kPeer, "gsd", "--socket", socket, "--clients", kClients};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Both streams go to the log, so a Python error or a failed start shows up in the
            // output a failing test prints.
            dup2(fd, 1);
            dup2(fd, 2);
            // These pointers borrow the strings of argv, which live until the exec replaces the
            // process; execvp needs the null pointer at the end.
            std::vector<char *> v;
            for (auto &a : argv)
                v.push_back(a.data());
            v.push_back(nullptr);
            execvp(v[0], v.data());
            // Reached when the exec fails. _exit skips the exit handlers and stdio buffers copied
            // from the test process, which exit would run and flush a second time.
            _exit(127);
        }
    }
    ~Peer() { finish(); }
    // Whether the output came to hold `text` while the peer ran (a guard against a hang,
    // not a bound on time).
    bool wait_for(const std::string &text)
    {
        // 3000 rounds of 10 ms, so about 30 seconds at the longest.
        for (int i = 0; i < 3000; ++i) {
            if (output().find(text) != std::string::npos)
                return true;
            // The peer may have written the text and ended between the read above and this check,
            // so the log is read once more before the answer is no.
            if (exited())
                return output().find(text) != std::string::npos;
            usleep(10000);
        }
        return false;
    }
    std::string output() const { return slurp(log_); }
    // Reaps the child and returns its exit code, or 128 plus the signal number if a signal ended
    // it: 137 after SIGKILL. Later calls return the stored status, so the destructor may follow an
    // explicit call.
    int finish()
    {
        if (pid_ > 0) {
            int st = 0;
            // Up to 500 waits of 10 ms give the script about 5 seconds to end by itself.
            for (int i = 0; i < 500 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
                usleep(10000);
            // If the loop already reaped the child, this call fails with -1 and leaves st as it
            // was; 0 means that it still runs and has to be killed, then waited for so that no
            // zombie stays.
            if (waitpid(pid_, &st, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
            }
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid_ = -1;
        }
        return status_;
    }

private:
    // A look that does not block, but reaps the child when it has ended. The status has to be kept
    // here, since finish can no longer ask the kernel for it.
    bool exited()
    {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid_ = -1;
            return true;
        }
        // Also true for a child reaped earlier and for a fork that failed.
        return pid_ < 0;
    }
    static inline int count_ = 0;
    std::string log_;
    // Positive while there is a child to reap, -1 before the fork, after a failed one and once the
    // child is reaped.
    pid_t pid_ = -1;
    int status_ = -1;
};

// What the callbacks saw.
std::mutex seen_mutex;
// In the order of the callbacks. Dispatching may happen on other threads, hence the lock in note
// and seen_count.
std::vector<std::string> seen;
void note(const std::string &s)
{
    std::lock_guard<std::mutex> g(seen_mutex);
    seen.push_back(s);
}
size_t seen_count()
{
    std::lock_guard<std::mutex> g(seen_mutex);
    return seen.size();
}

// Writes providers as instance.node with commas between, such as "1.1,2.1". A null list gives "-",
// while a list with a count of 0 gives an empty string, so the two stay apart in the expected
// texts.
std::string members(const gr_sv_membership_t *m)
{
    if (!m)
        return "-";
    std::string s;
    for (uint32_t i = 0; i < m->gs_count; ++i)
        s += (i ? "," : "") + std::to_string(m->gs_providers[i]._gs_provider_info._gs_instance_number) + "." +
             std::to_string(m->gs_providers[i]._gs_provider_info._gs_node_number);
    return s;
}
// Takes exactly gs_length bytes, without looking for a terminating zero; a null value gives "-".
std::string text(const gr_sv_state_value_t *v) { return v ? std::string(v->gs_state, size_t(v->gs_length)) : "-"; }

void n_phase_cb(gr_sv_n_phase_notification_t *n)
{
    note("nphase proto=" + std::to_string(n->gs_protocol_type) + " current=" + members(n->gs_proposal->gs_current_providers));
}
// The state and the message are both optional in a proposal and print as "-" when null. The join
// that approve_join scripts therefore reads "approved proto=1 changed=32 state=- message=-".
void approved_cb(gr_sv_approved_notification_t *n)
{
    const gr_sv_proposal_t *p = n->gs_proposal;
    note("approved proto=" + std::to_string(n->gs_protocol_type) + " changed=" + std::to_string(p->gs_whats_changed) +
         " state=" + text(p->gs_current_state_value) + " message=" +
         (p->gs_provider_message ? std::string(p->gs_provider_message->gs_message, size_t(p->gs_provider_message->gs_length))
                                 : "-"));
}
void rejected_cb(gr_sv_rejected_notification_t *n) { note("rejected proto=" + std::to_string(n->gs_protocol_type)); }
void announcement_cb(gr_sv_announcement_notification_t *n)
{
    note("announcement summary=" + std::to_string(n->gs_summary_code) + " list=" + members(n->gs_announcement));
}
void subscription_cb(gr_sv_subscription_notification_t *n)
{
    note("subscription type=" + std::to_string(n->gs_subscription_type) + " state=" + text(n->gs_state_value) +
         " full=" + members(n->gs_full_membership));
}
void delayed_cb(gr_sv_delayed_error_notification_t *n)
{
    note("delayed proto=" + std::to_string(n->gs_protocol_type) + " rc=" + std::to_string(n->gs_delayed_return_code));
}

// Gives each test the same environment, an empty record of notifications and helpers for the
// common first steps. A test's own Peer is a local variable, so it is destroyed before TearDown
// runs.
class LibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir(kDir, 0755);
        setenv("QGSD_SUPP_SOCK", "/x/sock.", 1);
        setenv("HA_SYSPAR_NAME", "p1", 1);
        // Values inherited from the shell or left by an earlier test could lead setup to another
        // socket or change its waits. Tests that set one of these and do not restore it rely on
        // this.
        unsetenv("HA_DOMAIN_NAME");
        unsetenv("GR_SV_SUBSYS");
        unsetenv("QGSD_SUBSYS");
        unsetenv("QGSD_CONNECT_TRIES");
        unsetenv("GRSV_NODE_MSG_WAIT_TIMER");
        std::lock_guard<std::mutex> g(seen_mutex);
        seen.clear();
    }
    // The library keeps its client for the whole process, and a second setup on it is refused with
    // GR_SV_EXISTS. The result is ignored because a test may have quit already or never set up.
    void TearDown() override { gr_sv_quit(); }

    // Stores the descriptor in fd_, which the dispatching helpers poll.
    gr_sv_rc_t setup(int version = 10, gr_sv_socket_ctrl_t ctrl = GR_SV_SOCKET_NO_SIGNAL)
    {
        gr_sv_responsiveness_t r{};
        return gr_sv_setup(version, 7, &fd_, ctrl, &r, nullptr, nullptr, delayed_cb, nullptr);
    }

    // The returned record points at attrs_ and at the caller's group name instead of holding
    // copies. A second call therefore rewrites the attributes that an earlier record refers to;
    // use up one record before asking for the next, and keep the name alive until the join.
    gr_sv_proposal_info_t join_request(const char *group)
    {
        attrs_ = gr_sv_group_attributes_t{};
        attrs_.gs_version = 1;
        attrs_.gs_sizeof_group_attributes = 40;
        attrs_.gs_num_phases = GR_SV_N_PHASE;
        attrs_.gs_source_reflection_num_phases = GR_SV_1_PHASE;
        attrs_.gs_group_default_vote = GR_SV_VOTE_APPROVE;
        attrs_.gs_time_limit = 10;
        attrs_.gs_group_name = const_cast<char *>(group);
        gr_sv_proposal_info_t p{};
        auto &j = p._gs_protocol_info._gs_join_request;
        j.gs_group_attributes = &attrs_;
        j.gs_provider_local_name = const_cast<char *>("me");
        j.gs_n_phase_protocol_callback = n_phase_cb;
        j.gs_protocol_approved_callback = approved_cb;
        j.gs_protocol_rejected_callback = rejected_cb;
        j.gs_announcement_callback = announcement_cb;
        return p;
    }

    // Dispatches until the callbacks have seen `n` notifications in all, or the daemon
    // is gone; the last dispatch result.
    gr_sv_rc_t dispatch_until(size_t n)
    {
        gr_sv_rc_t rc = GR_SV_OK;
        // Counts what is in seen from the start, not what is new: after a join, 2 means one more.
        // Running out of rounds also returns GR_SV_OK, so callers check seen as well as the
        // result.
        for (int i = 0; i < 3000 && seen_count() < n; ++i) {
            pollfd p{fd_, POLLIN, 0};
            // Sleeps up to 10 ms for input, since the dispatch below does not wait. The result is
            // not needed: a dispatch with nothing to read is harmless to the loop.
            poll(&p, 1, 10);
            rc = gr_sv_dispatch(GR_SV_NON_BLOCKING);
            if (rc != GR_SV_OK)
                break;
        }
        return rc;
    }

    // Set up, join g1 and have the join approved: the provider is in its group.
    gr_sv_token_t joined(Peer &peer)
    {
        // A setup made before the peer listens would find no daemon.
        EXPECT_TRUE(peer.wait_for("listening"));
        EXPECT_EQ(setup(), GR_SV_OK);
        gr_sv_token_t t = -1;
        gr_sv_proposal_info_t p = join_request("g1");
        EXPECT_EQ(gr_sv_join(&t, &p), GR_SV_OK);
        // Waits for the approval to become the first entry of seen, so seen has to be empty on
        // entry; tests that join several times clear it before each round.
        dispatch_until(1);
        std::lock_guard<std::mutex> g(seen_mutex);
        if (!seen.empty()) {
            // The values come from the script in approve_join: proto=1 and changed=32, with
            // neither a state nor a message.
            EXPECT_EQ(seen[0], "approved proto=1 changed=32 state=- message=-");
        } else {
            ADD_FAILURE() << "no approved join";
        }
        return t;
    }

    // A provider message: what the scripts wait for ("expect type=PROVIDER_MSG") before
    // they go on, so that nothing after it is read before the test asks.
    void go(gr_sv_token_t t)
    {
        gr_sv_proposal_info_t m{};
        m._gs_protocol_info._gs_message_request.gs_num_phases = GR_SV_1_PHASE;
        // The 2 is the length of "go" without its terminating zero.
        m._gs_protocol_info._gs_message_request.gs_message = gr_sv_provider_message_t{2, const_cast<char *>("go")};
        EXPECT_EQ(gr_sv_send_message(t, &m), GR_SV_OK);
    }

    gr_sv_descriptor_t fd_ = -1;
    // A member rather than a local of join_request, because the request still points here when
    // gr_sv_join reads it.
    gr_sv_group_attributes_t attrs_{};
};

// The script that approves the client's join at once.
std::vector<std::string> approve_join(std::vector<std::string> more = {})
{
    // One provider, 1.1, proposes the join and is the whole group afterwards, which is why later
    // announcements in these tests list 1.1. The steps in more run after the approval.
    std::vector<std::string> a = {"expect", "type=JOIN", "approved", "proto=1", "proposer=1.1", "current=1.1",
                                  "changed=32", "seq=3", "lowest=10:10"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST_F(LibTest, SetupFindsItsDaemonAndBindsItsOwnSocket)
{
    Peer peer({"--node", "7", "expect", "type=GOODBYE"});
    ASSERT_TRUE(peer.wait_for("listening"));
    ASSERT_EQ(setup(), GR_SV_OK);
    // The peer prints what it read, so this shows the process id and the version 10 as they
    // arrived at the daemon.
    EXPECT_TRUE(peer.wait_for("got INIT pid=" + std::to_string(getpid()) + " version=10"));
    char own[128];
    // The name is the process id padded to five digits: 42 gives u00042, while 123456 stays
    // u123456.
    snprintf(own, sizeof own, "%s/u%05d", kClients, int(getpid()));
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a socket would fail the next check.
    ASSERT_EQ(lstat(own, &st), 0) << own;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int node = -1;
    EXPECT_EQ(gr_sv_get_node_number(&node), GR_SV_OK);
    // The number given to the peer with --node, which proves that it came from the daemon.
    EXPECT_EQ(node, 7);
    gr_sv_limits l{};
    EXPECT_EQ(gr_sv_get_limits(&l), GR_SV_OK);
    EXPECT_EQ(gr_sv_quit(), GR_SV_OK);
    // The same path as before: quitting has to remove the file, not just close the descriptor.
    EXPECT_NE(lstat(own, &st), 0) << "the client socket outlived gr_sv_quit";
}

TEST_F(LibTest, ARelativeDeactivateScriptGoesUnderTheWorkingDirectory)
{
    // The daemon takes only absolute scripts (it drops a client that names another) and
    // runs them in the client's directory: a relative one is sent as that same file.
    char dir[4096];
    ASSERT_NE(getcwd(dir, sizeof dir), nullptr);
    const std::string cwd = dir;
    struct Case {
        const char *given, *sent;
    };
    // The directory and a slash are put in front and nothing is tidied: "./x" in /tmp becomes
    // "/tmp/./x", with the dot kept.
    const std::string relative = cwd + "/./sample_deactive_c_prog", below = cwd + "/bin/deact";
    const Case cases[] = {
        {"./sample_deactive_c_prog", relative.c_str()},
        {"bin/deact", below.c_str()},
        {"/usr/sbin/deact", "/usr/sbin/deact"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        // A new daemon for each path, as the script is sent once, at setup. The quit at the end of
        // the round lets the next setup succeed and gives the peer the GOODBYE it expects.
        Peer peer({"expect", "type=GOODBYE"});
        ASSERT_TRUE(peer.wait_for("listening"));
        gr_sv_responsiveness_t r{};
        ASSERT_EQ(gr_sv_setup(10, 7, &fd_, GR_SV_SOCKET_NO_SIGNAL, &r, const_cast<char *>(c.given), nullptr,
                              delayed_cb, nullptr),
                  GR_SV_OK);
        EXPECT_TRUE(peer.wait_for(std::string("script=") + c.sent + " cwd=" + cwd));
        EXPECT_EQ(gr_sv_quit(), GR_SV_OK);
    }
}

// A new socket bound at path (a file there before goes), or -1.
int bound_socket(const char *path)
{
    // bind refuses a path that already exists, even if the socket behind it is long closed.
    unlink(path);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A socket file nobody listens on: a refused connection.
void refusing_socket(const char *path)
{
    // Closing a bound socket leaves its file in place. A connect to it then fails with
    // ECONNREFUSED, where a missing file would give ENOENT, and the cases below tell these two
    // apart.
    const int s = bound_socket(path);
    ASSERT_GE(s, 0);
    close(s);
}

// Each case changes one environment variable, runs setup once and checks the code, errno where it
// is named, and the message. The variable is put back afterwards so that the next case starts from
// the fixture's environment.
TEST_F(LibTest, SetupFailures)
{
    // A setup that cannot connect says why on standard error, naming the path: what a
    // new client's user needs to mend it.
    struct Case {
        const char *what;
        std::vector<std::string> peer; // none: no daemon at all
        const char *env, *value;
        gr_sv_rc_t rc;
        int err;           // errno after the call (0: any)
        const char *said;  // what standard error holds ("": nothing asked)
    };
    const Case cases[] = {
        {"no daemon listens (QGSD_CONNECT_TRIES=0 tries once)", {}, "QGSD_CONNECT_TRIES", "0", GR_SV_CONNECT_FAILED,
         ECONNREFUSED,
         "gr_sv_setup: cannot connect to the group services daemon's socket /x/sock.p1: Connection refused; nothing "
         "listens there"},
        {"no socket at that path", {}, "QGSD_SUPP_SOCK", "/x/none.", GR_SV_CONNECT_FAILED, ENOENT,
         "gr_sv_setup: cannot connect to the group services daemon's socket /x/none.p1: No such file or directory; "
         "the group services daemon does not run on this node, or QGSD_SUPP_SOCK names another socket"},
        {"no clients' directory", {}, "HA_SYSPAR_NAME", "nodir", GR_SV_CONNECT_FAILED, ENOENT,
         "gr_sv_setup: cannot bind the client socket in /var/ha/soc/grsv.clients.nodir: No such file or directory"},
        {"no node number within the wait", {"--mute", "sleep", "s=5"}, "GRSV_NODE_MSG_WAIT_TIMER", "2", GR_SV_NOT_OK,
         0,
         "gr_sv_setup: the group services daemon did not report the node number on /x/sock.p1: nothing came within "
         "2 s"},
        {"a daemon that closes before it reports (a user it refuses)", {"--mute", "close"},
         "GRSV_NODE_MSG_WAIT_TIMER", "20", GR_SV_NOT_OK, 0,
         "gr_sv_setup: the group services daemon closed the connection on /x/sock.p1: before it reported the node "
         "number; it refused this client"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *was = getenv(c.env);
        // Copied because setenv may change or free the string that getenv returned.
        const std::string before = was ? was : "";
        setenv(c.env, c.value, 1);
        std::unique_ptr<Peer> peer;
        if (c.peer.empty()) {
            // The clients' directory as the daemon makes it, then no daemon.
            mkdir("/var/ha/soc", 0755);
            mkdir(kClients, 01777);
            // The umask may have taken bits from the mode given to mkdir, and mkdir changes
            // nothing if the directory exists; chmod sets 01777 in both cases.
            chmod(kClients, 01777);
            // Made for each case without a peer, although one of them looks for /x/none.p1 and
            // another fails on the clients' directory. Only the first gets as far as a connection
            // refused here.
            refusing_socket(kSocket);
        } else {
            peer = std::make_unique<Peer>(c.peer);
            ASSERT_TRUE(peer->wait_for("listening"));
        }
        errno = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(setup(), c.rc);
        // Saved at once: fetching the captured text works on files and may change errno.
        const int err = errno;
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.err != 0) {
            EXPECT_EQ(err, c.err);
        }
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // Not initialised: every call is refused as before any setup.
        gr_sv_limits l{};
        // A failed setup has to leave the client as if none had been made, so that the next case
        // can call setup again without a quit.
        testing::internal::CaptureStderr();
        EXPECT_EQ(gr_sv_get_limits(&l), GR_SV_NO_INIT);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("2520-005"), std::string::npos);
        // An unset variable and an empty one are different to getenv, so one that was unset is
        // removed rather than set to "".
        if (was)
            setenv(c.env, before.c_str(), 1);
        else
            unsetenv(c.env);
    }
}

TEST_F(LibTest, ADaemonThatDropsTheClientAtOnceIsNamed)
{
    // As a daemon that checks users itself drops one it refuses: accepted, then reset
    // (its request unread), before or after the request went out.
    mkdir("/var/ha/soc", 0755);
    // No Peer runs in this test, so the clients' directory that setup binds its socket in has to
    // be made here.
    mkdir(kClients, 01777);
    chmod(kClients, 01777);
    const int s = bound_socket(kSocket);
    ASSERT_GE(s, 0);
    // Listening starts before the thread does: a connect that comes first waits in the queue until
    // accept takes it, instead of being refused.
    ASSERT_EQ(listen(s, 1), 0);
    std::thread dropper([s] {
        // Takes the one connection that setup makes; without it the thread would stay here and the
        // join below would not return.
        const int c = accept(s, nullptr, nullptr);
        const linger now{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        // Closing a Unix socket with unread data makes Linux report a reset to the other end
        // instead of a plain end of file. The 100 ms give the request time to arrive.
        usleep(100000); // the request in its queue, unread
        close(c);
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(setup(), GR_SV_NOT_OK);
    const std::string said = testing::internal::GetCapturedStderr();
    dropper.join();
    close(s);
    // The expected text stops at "before " because what follows depends on how far setup had come
    // when the connection went.
    EXPECT_NE(said.find("gr_sv_setup: the group services daemon closed the connection on /x/sock.p1: before "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("it refused this client"), std::string::npos) << said;
}

TEST_F(LibTest, ADaemonNotRunAsRootIsRefused)
{
    mkdir("/x/nobody", 0777);
    // The umask may have narrowed the mode given to mkdir, and the peer, running as uid 65534,
    // must be able to create its socket in this directory.
    chmod("/x/nobody", 0777);
    Peer peer({"--uid", "65534"}, "/x/nobody/sock.p1");
    // Changing to another uid takes privileges that the test may not have, and then there is
    // nothing to check.
    if (!peer.wait_for("listening"))
        GTEST_SKIP() << "cannot listen as uid 65534 here: " << peer.output();
    setenv("QGSD_SUPP_SOCK", "/x/nobody/sock.", 1);
    testing::internal::CaptureStderr();
    // The connection itself would work here; the refusal rests on the uid of the process that
    // listens.
    EXPECT_EQ(setup(), GR_SV_CONNECT_FAILED);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("gr_sv_setup: refused the daemon's socket /x/nobody/sock.p1: a process of uid 65534 listens "
                        "there, not root's daemon"),
              std::string::npos)
        << said;
}

#if GR_SV_TEST_THREADED
// The limits asked while setup still waits for the daemon's report: the defaults, NOT_OK.
TEST_F(LibTest, LimitsBeforeTheReport)
{
    // The peer is given limits of 100, 50 and 16 but stays mute, so the values checked at the end
    // can only be the library's own defaults. Its sleep of 4 s outlasts the wait of 2 s set below,
    // which makes setup fail on time rather than on a closed connection.
    Peer peer({"--mute", "--limits", "100,50,16", "sleep", "s=4"});
    ASSERT_TRUE(peer.wait_for("listening"));
    setenv("GRSV_NODE_MSG_WAIT_TIMER", "2", 1);
    std::atomic<bool> done{false};
    gr_sv_rc_t asked = GR_SV_NO_INIT;
    gr_sv_limits l{};
    // Until setup has got far enough, every early question is refused with a message; the capture
    // keeps these out of the test's output.
    testing::internal::CaptureStderr();
    std::thread t([&] {
        // Asks about once a millisecond and stops at the first answer other than GR_SV_NO_INIT.
        // The done flag ends the loop if that answer does not come before setup returns.
        while (!done && asked == GR_SV_NO_INIT) {
            asked = gr_sv_get_limits(&l);
            usleep(1000);
        }
    });
    EXPECT_EQ(setup(), GR_SV_NOT_OK);
    done = true;
    // After the join, asked and l are read by this thread alone, so they need no lock.
    t.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked, GR_SV_NOT_OK);
    // 2048, 256 and 32, where the peer's values would have been 100, 50 and 16.
    EXPECT_EQ(l.max_provider_message_length, 2048);
    EXPECT_EQ(l.max_state_value_length, 256);
    EXPECT_EQ(l.max_group_name_length, 32);
}
#endif

// rc and the message on standard error of each refused call, in order on one client.
TEST_F(LibTest, Refusals)
{
    gr_sv_token_t t = -1;
    gr_sv_proposal_info_t p = join_request("g1");
    testing::internal::CaptureStderr();
    // Made before any Peer exists: the call is refused by the library alone.
    EXPECT_EQ(gr_sv_join(&t, &p), GR_SV_NO_INIT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("2520-005 The GR_SV interface has not been initialized."),
              std::string::npos);

    Peer peer(approve_join({"expect", "type=GOODBYE"}));
    // The token of a provider that is in its group; the expel, vote and state cases need it to get
    // past the token check to the refusal they are about.
    const gr_sv_token_t me = joined(peer);
    gr_sv_provider_t twice[2];
    // One id twice. The upper half holds 2 and the lower half 5, which the message prints as
    // "5/2".
    twice[0].gs_provider_id = twice[1].gs_provider_id = 0x00020005;
    // Declared outside the table because the case passes a pointer into it when its call runs in
    // the loop.
    std::string state300(300, 's');

    struct Case {
        const char *what;
        std::function<gr_sv_rc_t()> call;
        gr_sv_rc_t rc;
        const char *message; // none: no message
    };
    // The calls are stored here and run one after another below. They capture by reference, so the
    // tokens and buffers above must outlive the loop, and t carries over from one case to the
    // next.
    const Case cases[] = {
        {"join HostMembership",
         [&] {
             gr_sv_proposal_info_t j = join_request("HostMembership");
             return gr_sv_join(&t, &j);
         },
         GR_SV_INVALID_GROUP, "2520-022 Client joins to group named \"HostMembership\" are not allowed.\n"},
        {"an expel naming one provider twice",
         [&] {
             gr_sv_proposal_info_t e{};
             auto &x = e._gs_protocol_info._gs_expel_request;
             x.gs_num_phases = GR_SV_N_PHASE;
             x.gs_expel_list = gr_sv_membership_t{2, twice};
             return gr_sv_expel(me, &e);
         },
         GR_SV_PROVIDER_APPEARS_TWICE, "2520-028 Provider \"5/2\" appears twice in expel list.\n"},
        {"a one-phase expel with deactivate phase 2",
         [&] {
             gr_sv_proposal_info_t e{};
             auto &x = e._gs_protocol_info._gs_expel_request;
             x.gs_num_phases = GR_SV_1_PHASE;
             x.gs_deactivate_phase = 2;
             // The count of 1 hides the second, equal entry. With 2 the call would also break the
             // rule on duplicates and would no longer single out the phase.
             x.gs_expel_list = gr_sv_membership_t{1, twice};
             return gr_sv_expel(me, &e);
         },
         GR_SV_INVALID_DEACTIVATE_PHASE, "2520-025"},
        {"a vote with no protocol running",
         [&] { return gr_sv_vote(me, GR_SV_VOTE_APPROVE, nullptr, nullptr, GR_SV_NULL_VOTE); },
         GR_SV_VOTE_NOT_EXPECTED, "2520-015"},
        {"a second setup", [&] { return setup(); }, GR_SV_EXISTS, "2520-001"},
        {"a 300-byte state value",
         [&] {
             gr_sv_proposal_info_t s{};
             auto &x = s._gs_protocol_info._gs_state_change_request;
             x.gs_num_phases = GR_SV_1_PHASE;
             // 300 bytes are more than the default limit of 256 that LimitsBeforeTheReport shows.
             x.gs_new_state = gr_sv_state_value_t{300, state300.data()};
             return gr_sv_change_state_value(me, &s);
         },
         GR_SV_BAD_PARAMETER, nullptr},
        {"trMembership with special data",
         [&] {
             gr_sv_proposal_info_t s{};
             auto &x = s._gs_protocol_info._gs_subscribe_request;
             x.gs_subscription_control = GR_SV_SUBSCRIBE_SPECIAL_DATA;
             x.gs_subscription_group = const_cast<char *>("trMembership");
             x.gs_subscription_callback = subscription_cb;
             // Writes its token to t even though the call is refused; the check after the loop
             // compares the next token with it.
             return gr_sv_subscribe(&t, &s);
         },
         GR_SV_NOT_SUPPORTED, nullptr},
        {"a token that does not exist", [&] { return gr_sv_goodbye(77); }, GR_SV_BAD_MEMBER_TOKEN,
         "2520-014 Provider token 77 does not exist.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.rc);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        } else {
            // A case without a message asks for silence, not for just any text.
            EXPECT_EQ(err, "");
        }
    }
    // The refused subscription's token went back: the next record takes it.
    gr_sv_proposal_info_t s{};
    auto &x = s._gs_protocol_info._gs_subscribe_request;
    x.gs_subscription_control = GR_SV_SUBSCRIBE_STATE;
    x.gs_subscription_group = const_cast<char *>("g2");
    x.gs_subscription_callback = subscription_cb;
    gr_sv_token_t again = -1;
    EXPECT_EQ(gr_sv_subscribe(&again, &s), GR_SV_OK);
    // Had the refused call kept its record, the new subscription would have got another token.
    EXPECT_EQ(again, t);
    // Nothing refused reached the daemon: what it read after the join is the subscription.
    EXPECT_EQ(gr_sv_goodbye(me), GR_SV_OK);
    // The daemon reads requests in the order they were sent. Once the GOODBYE is in the log,
    // whatever was sent before it is there too, and a missing line means that the request did not
    // go out.
    EXPECT_TRUE(peer.wait_for("got GOODBYE"));
    const std::string out = peer.output();
    EXPECT_EQ(out.find("got CHANGE_STATE"), std::string::npos) << out;
    EXPECT_EQ(out.find("got EXPEL"), std::string::npos) << out;
    EXPECT_NE(out.find("got SUBSCRIBE token=" + std::to_string(t)), std::string::npos) << out;
}

TEST_F(LibTest, NameLimitOfVersionOne)
{
    Peer peer({"expect", "type=JOIN"});
    ASSERT_TRUE(peer.wait_for("listening"));
    // The version handed to setup decides the limit: 16 characters for version 1, against the
    // default of 32 seen in LimitsBeforeTheReport.
    ASSERT_EQ(setup(1), GR_SV_OK);
    gr_sv_token_t t = -1;
    // 17 characters, one more than the limit; the name below has exactly 16, so the two calls test
    // both sides of the boundary.
    gr_sv_proposal_info_t p = join_request("seventeen_chars_x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(gr_sv_join(&t, &p), GR_SV_NAME_TOO_LONG);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "2520-012 Group name, \"seventeen_chars_x\", can be no longer than 16 characters."),
              std::string::npos);
    gr_sv_proposal_info_t ok = join_request("sixteen_chars_xy");
    EXPECT_EQ(gr_sv_join(&t, &ok), GR_SV_OK);
    // Token 0 shows that the refused join used up no token.
    EXPECT_TRUE(peer.wait_for("got JOIN token=0 length=124 group=sixteen_chars_xy"));
}

// Each hostile notice is dropped or reported, and the next one reaches its callback.
TEST_F(LibTest, HostileNotices)
{
    struct Case {
        const char *what;
        std::vector<std::string> send;
        std::string seen_first; // what its own callback saw, or "" when dropped
        const char *message;
    };
    // The first four go through the field lists or the header of a notice, the last through an
    // announcement's own count. In the last, {token} is not hex: it marks where the peer puts the
    // client's token.
    const Case cases[] = {
        {"a current-providers count of 2^30 in a 12-byte field",
         {"nphase", "proto=5", "trailer=100000000c000000000000400000000000000000"}, "", nullptr},
        {"a state field longer than the body", {"nphase", "proto=5", "trailer=00010000000100000001000061626364"}, "",
         nullptr},
        {"an unknown field id", {"nphase", "proto=5", "current=1.1,2.1", "trailer=0000020000000000"},
         "nphase proto=5 current=1.1,2.1", nullptr},
        {"type 102", {"raw", "type=102", "hex=66000000"}, "",
         "2520-013 Unknown Notification Message, type=0x66, length=4.\n"},
        {"an announcement whose count runs past it", {"raw", "type=6", "hex=06000000{token}80000000ffffff7f"}, "",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> g(seen_mutex);
            seen.clear();
        }
        // The script stops here until the test calls go. The notice therefore cannot arrive during
        // the join, where its message would escape the capture below.
        std::vector<std::string> script = {"expect", "type=PROVIDER_MSG"};
        script.insert(script.end(), c.send.begin(), c.send.end());
        // A well-formed announcement follows the bad notice. If the library had lost its place in
        // the stream, this one would not arrive intact.
        script.insert(script.end(), {"announce", "summary=128", "providers=1.1", "expect", "type=GOODBYE"});
        Peer peer(approve_join(script));
        go(joined(peer));
        testing::internal::CaptureStderr();
        // The join and the closing announcement make 2; a notice that still reaches its callback
        // makes 3.
        const size_t want = 2 + (c.seen_first.empty() ? 0 : 1);
        EXPECT_EQ(dispatch_until(want), GR_SV_OK);
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> got;
        {
            std::lock_guard<std::mutex> g(seen_mutex);
            // Leaves out the first entry, the approved join that joined has already checked.
            got.assign(seen.begin() + 1, seen.end());
        }
        std::vector<std::string> expect;
        if (!c.seen_first.empty())
            expect.push_back(c.seen_first);
        expect.push_back("announcement summary=128 list=1.1");
        EXPECT_EQ(got, expect);
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
        // Needed in each round: setup refuses while a client exists, and the peer's script ends on
        // the GOODBYE.
        gr_sv_quit();
    }
}

// The daemon goes: one made-up announcement, dispatch says so, and a new setup works
// once a daemon listens again.
TEST_F(LibTest, LostDaemon)
{
    Peer peer(approve_join({"expect", "type=PROVIDER_MSG", "close", "relisten", "expect", "type=GOODBYE"}));
    go(joined(peer));
    // The dispatch that meets the closed connection calls the announcement callback and then
    // returns GR_SV_NOT_OK, so the second entry and the error come from one call.
    EXPECT_EQ(dispatch_until(2), GR_SV_NOT_OK);
    {
        std::lock_guard<std::mutex> g(seen_mutex);
        ASSERT_EQ(seen.size(), 2u);
        // Made by the library itself, as the script has no announce step: the members are those of
        // the approved join.
        EXPECT_EQ(seen[1], "announcement summary=512 list=1.1");
    }
    int node = 0;
    testing::internal::CaptureStderr();
    // The loss alone puts the client back to its state before setup, so the new setup below needs
    // no quit first.
    EXPECT_EQ(gr_sv_get_node_number(&node), GR_SV_NO_INIT);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(setup(), GR_SV_OK);
    EXPECT_TRUE(peer.wait_for("got INIT"));
    EXPECT_EQ(gr_sv_get_node_number(&node), GR_SV_OK);
}

// A client's timer: SIGALRM, handled without SA_RESTART, every 300 microseconds while
// 1,000 notices arrive in pieces of 1 to 7 bytes. Each signal ends the call it interrupts
// (GR_SV_OK, EINTR), often in the middle of a notice; the next call, blocking or not, takes
// that notice up where it stopped: every notice reaches the callback once, in order.
void on_alarm(int) {}

TEST_F(LibTest, NoticesInPiecesSurviveInterruptingSignals)
{
    // The second round starts without a quit, because the daemon's close at the end of the first
    // has already ended that client.
    for (gr_sv_dispatch_flag_t flag : {GR_SV_BLOCKING, GR_SV_NON_BLOCKING}) {
        SCOPED_TRACE(flag == GR_SV_BLOCKING ? "blocking" : "non-blocking");
        {
            std::lock_guard<std::mutex> g(seen_mutex);
            seen.clear();
        }
        Peer peer(approve_join({"expect", "type=PROVIDER_MSG", "approved", "proto=6", "count=1000", "message=m{i}",
                                "changed=16", "pieces=7", "close"}));
        go(joined(peer));
        struct sigaction on{}, was{};
        // The handler does nothing, but there has to be one: an ignored signal interrupts no call,
        // and the default action of SIGALRM ends the process.
        on.sa_handler = on_alarm;
        sigemptyset(&on.sa_mask);
        on.sa_flags = 0; // no SA_RESTART: a read the signal meets fails with EINTR
        ASSERT_EQ(sigaction(SIGALRM, &on, &was), 0);
        // The first pair is the interval and the second the time to the first signal, both 300
        // microseconds. A timer of all zeros switches it off.
        const itimerval every{{0, 300}, {0, 300}}, off{};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
        int interrupted = 0;
        gr_sv_rc_t rc;
        for (;;) {
            if (flag == GR_SV_NON_BLOCKING) {
                pollfd p{fd_, POLLIN, 0};
                // The signals cut this wait short as well; its result is ignored and the dispatch
                // is tried anyway.
                poll(&p, 1, 10);
            }
            // A successful call need not clear errno, so an EINTR from an earlier round, or from
            // the poll above, would be counted again.
            errno = 0;
            rc = gr_sv_dispatch(flag);
            if (rc != GR_SV_OK)
                break;
            interrupted += errno == EINTR ? 1 : 0;
        }
        // The timer stops before the old handler returns. In the other order a late SIGALRM could
        // meet the default action and end the test process.
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &was, nullptr);
        EXPECT_EQ(rc, GR_SV_NOT_OK) << "the daemon's close ends it";
        // Checked for the blocking mode alone: a read that does not wait may finish between two
        // signals, so a count of 0 would prove nothing there.
        if (flag == GR_SV_BLOCKING) {
            EXPECT_GT(interrupted, 0) << "the signals reached the reads";
        }
        std::lock_guard<std::mutex> g(seen_mutex);
        // 1 + 1000 + 1. A notice lost, or delivered twice after an interruption, would change the
        // sum.
        ASSERT_EQ(seen.size(), 1002u) << peer.output(); // the join, 1,000 notices, the made-up announcement
        // The script numbers its messages from 1, and entry 0 is the join, so message i stands at
        // index i.
        for (size_t i = 1; i <= 1000; ++i)
            ASSERT_EQ(seen[i], "approved proto=6 changed=16 state=- message=m" + std::to_string(i));
        EXPECT_EQ(seen[1001], "announcement summary=512 list=1.1");
    }
}

TEST_F(LibTest, DelayedErrorGivesTheTokenBack)
{
    // The daemon answers the first join with an error instead of an approval, and then expects
    // another join from the same client.
    Peer peer({"expect", "type=JOIN", "delayed", "proto=1", "rc=15", "expect", "type=JOIN"});
    ASSERT_TRUE(peer.wait_for("listening"));
    ASSERT_EQ(setup(), GR_SV_OK);
    gr_sv_token_t t = -1, u = -1;
    gr_sv_proposal_info_t p = join_request("g1");
    ASSERT_EQ(gr_sv_join(&t, &p), GR_SV_OK);
    dispatch_until(1);
    ASSERT_EQ(seen_count(), 1u);
    // The join call itself returned GR_SV_OK; the failure arrives later through delayed_cb, with
    // the rc=15 of the script.
    EXPECT_EQ(seen[0], "delayed proto=1 rc=15");
    EXPECT_EQ(gr_sv_join(&u, &p), GR_SV_OK);
    // The first join of a client carries token 0, as NameLimitOfVersionOne shows, so this text
    // cannot be matched by the first request in the log.
    EXPECT_TRUE(peer.wait_for("got JOIN token=1"));
}

#if GR_SV_TEST_THREADED
// Once set, the next request body the library sends is held, after it went out, until
// the callbacks have seen this many notifications in all: what the daemon answers to
// it is dispatched before the request's call returns.
std::atomic<size_t> hold_send_until{0};
} // namespace

// Takes the place of the C library's send for the whole process. The library's calls are bound to
// it by name, which needs C linkage, default visibility and a definition outside the unnamed
// namespace; that is why the namespace is closed above and opened again below.
extern "C" __attribute__((visibility("default"))) ssize_t send(int fd, const void *buf, size_t n, int flags)
{
    using send_fn = ssize_t (*)(int, const void *, size_t, int);
    // RTLD_NEXT finds the next definition after this one, the real send. A lookup of the plain
    // name could find this function again and recurse.
    static const auto real = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
    const ssize_t sent = real(fd, buf, n, flags);
    // The 4-byte header goes first, the body after it.
    if (n > 4 && hold_send_until.load()) {
        // The exchange lets one send take the hold and resets it in the same step, so later
        // requests pass freely. A thread that comes second gets 0 and does not wait.
        const size_t want = hold_send_until.exchange(0);
        // The bytes are already out, so the daemon can answer while this call is kept back, for 60
        // seconds at most.
        for (int i = 0; i < 6000 && seen_count() < want; ++i)
            usleep(10000);
    }
    return sent;
}

namespace {

// A vote's next phase may be dispatched on another thread before gr_sv_vote returns;
// the provider must still be asked for its vote on that phase.
TEST_F(LibTest, TheNextPhaseMayComeBeforeTheVoteReturns)
{
    // The fields both phase notices share; only phase=2/1 and phase=2/2 differ between them.
    const std::vector<std::string> phase = {"proto=1", "proposer=1.1", "changing=1.1", "seq=3", "lowest=10:10"};
    std::vector<std::string> script = {"expect", "type=JOIN", "nphase", "phase=2/1"};
    script.insert(script.end(), phase.begin(), phase.end());
    for (const char *w : {"expect", "type=VOTE", "nphase", "phase=2/2"})
        script.push_back(w);
    script.insert(script.end(), phase.begin(), phase.end());
    for (const char *w : {"expect", "type=VOTE", "approved", "proto=1", "proposer=1.1", "current=1.1", "changed=32",
                          "seq=3", "lowest=10:10"})
        script.push_back(w);
    Peer peer(script);
    ASSERT_TRUE(peer.wait_for("listening"));
    ASSERT_EQ(setup(), GR_SV_OK);
    gr_sv_token_t t = -1;
    gr_sv_proposal_info_t p = join_request("g1");
    ASSERT_EQ(gr_sv_join(&t, &p), GR_SV_OK);

    std::atomic<bool> stop{false};
    // Dispatching needs a thread of its own: the main thread will be held inside gr_sv_vote until
    // the second notification has been seen.
    std::thread dispatcher([&] {
        while (!stop) {
            pollfd pf{fd_, POLLIN, 0};
            poll(&pf, 1, 10);
            if (gr_sv_dispatch(GR_SV_NON_BLOCKING) != GR_SV_OK)
                break;
        }
    });
    auto seen_at_least = [](size_t n) {
        for (int i = 0; i < 6000 && seen_count() < n; ++i)
            usleep(10000);
        return seen_count() >= n;
    };
    // The first phase has to be announced before the vote, which would otherwise be refused with
    // GR_SV_VOTE_NOT_EXPECTED.
    EXPECT_TRUE(seen_at_least(1));
    // Set just before the vote so that the vote's body is the send it catches. Notification 1 is
    // the first phase, and the value 2 waits for the second.
    hold_send_until = 2;
    EXPECT_EQ(gr_sv_vote(t, GR_SV_VOTE_CONTINUE, nullptr, nullptr, GR_SV_NULL_VOTE), GR_SV_OK);
    // Confirms that the intended order really happened; without it the next vote would prove
    // nothing.
    EXPECT_EQ(seen_count(), 2u) << "phase 2 was not dispatched inside the first vote: " << peer.output();
    // The point of the test. If the first vote, on its way out, marked the provider as having
    // voted, it would wipe out the request of phase 2, and this call would be refused.
    EXPECT_EQ(gr_sv_vote(t, GR_SV_VOTE_APPROVE, nullptr, nullptr, GR_SV_NULL_VOTE), GR_SV_OK);
    EXPECT_TRUE(seen_at_least(3));
    // The dispatcher sees the flag after its current poll of at most 10 ms. The thread must be
    // joined before the locals it refers to go away.
    stop = true;
    dispatcher.join();
    std::lock_guard<std::mutex> g(seen_mutex);
    ASSERT_GE(seen.size(), 3u); // the peer's close may add the made-up announcement
    EXPECT_EQ(seen[0], "nphase proto=1 current=-");
    EXPECT_EQ(seen[1], "nphase proto=1 current=-");
    EXPECT_EQ(seen[2], "approved proto=1 changed=32 state=- message=-");
}

// Four threads in blocking dispatch: one group's messages reach its callback in the
// daemon's order.
TEST_F(LibTest, FourDispatchersKeepOneGroupsOrder)
{
    // The closing step of the script ends the blocking dispatches, without which the joins below
    // would not return.
    Peer peer(approve_join(
        {"expect", "type=PROVIDER_MSG", "approved", "proto=6", "count=300", "message=m{i}", "changed=16", "close"}));
    go(joined(peer));
    std::vector<std::thread> threads;
    // Each thread makes a single blocking call, so all 300 messages are shared out among four
    // calls that read the same connection.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { gr_sv_dispatch(GR_SV_BLOCKING); });
    for (auto &th : threads)
        th.join();
    std::lock_guard<std::mutex> g(seen_mutex);
    // 1 + 300 + 1: the loss is announced once, although four threads may notice it.
    ASSERT_EQ(seen.size(), 302u); // the join, 300 messages, the made-up announcement
    // Compares position by position, so two messages handed to the callback in swapped order fail
    // even if none is lost.
    for (int i = 1; i <= 300; ++i)
        ASSERT_EQ(seen[size_t(i)], "approved proto=6 changed=16 state=- message=m" + std::to_string(i));
    EXPECT_EQ(seen[301], "announcement summary=512 list=1.1");
}
#endif

} // namespace
