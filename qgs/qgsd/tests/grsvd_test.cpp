// The daemon as a process on a harnessed node (the topology daemon running there, as
// tools/run starts a node), started from a shell (interactively): its
// command line, its start and its log, the signals that stop it or that it ignores, the
// settings it cannot do without, its failure records read back with fddecode, and,
// through grsvd_probe, the children it reaps, a long wait on the settable clock and the
// rotation of its log; then its wait for a topology daemon that is not there (hours of
// it on the settable clock) or that starts after it.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <sstream>

#include "fc_lib_test_util.h"
#include "grsvd_test_util.h"

using grsvdtest::contains;
using grsvdtest::interactive_env;
using grsvdtest::kGrsvd;
using grsvdtest::kProbe;
using grsvdtest::spawn;
using grsvdtest::status_of;
using grsvdtest::wait_for;
using tpsvtest::lines_of;
using tpsvtest::read_file;
using tpsvtest::TempDir;

namespace {

// The failure identifier of the first record holding label, "" when none does.
std::string record_id(const std::vector<std::string> &records, const std::string &label)
{
    for (const std::string &r : records) {
        if (!contains(r, label))
            continue;
        const size_t at = r.find("Error ID: ");
        if (at != std::string::npos)
            return r.substr(at + 10, 42);
    }
    return "";
}

class Grsvd : public ::testing::Test {
protected:
    // The topology daemon runs on the node, for the daemon's topology client.
    static void SetUpTestSuite()
    {
        std::string out;
        ASSERT_TRUE(grsvdtest::start_node(false, "/tmp/grsvd_test.svc.trace", &out)) << out;
    }
    static void TearDownTestSuite() { grsvdtest::stop_node(); }
    void SetUp() override
    {
        log_.drain();
        records_.clear();
    }
    // The log file; the records that came meanwhile are kept (records()): a daemon on the
    // settable clock may make a record every cycle (its waiting detail), and a full
    // /dev/log would hold it in its send.
    std::string log() const
    {
        records();
        return read_file(dir_.path + "/log");
    }
    const std::vector<std::string> &records() const
    {
        for (std::string &r : log_.drain())
            records_.push_back(std::move(r));
        return records_;
    }
    // The daemon started interactively with the node's settings and extra ones.
    pid_t start(const std::string &program, const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> env = interactive_env(dir_.path);
        env.insert(env.end(), extra.begin(), extra.end());
        return spawn({program, "gsd"}, env, dir_.path + "/out");
    }
    // Started: the line that ends the start is in the log.
    bool started()
    {
        return wait_for([&] { return contains(log(), "Not simulating death."); });
    }
    TempDir dir_;
    mutable ZtLogListener log_;
    mutable std::vector<std::string> records_;
};

TEST_F(Grsvd, WithoutOneNameArgumentItShowsItsUsage)
{
    const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}, {""}, {"-x"}, {"--help"}};
    for (const auto &args : cases) {
        std::vector<std::string> argv = {kGrsvd};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = dir_.path + "/usage";
        unlink(out.c_str());
        EXPECT_EQ(1, status_of(spawn(argv, {}, out))) << args.size();
        EXPECT_EQ("Usage: " + kGrsvd + " <daemon_name>\n", read_file(out));
    }
}

TEST_F(Grsvd, StartedFromAShellItIgnoresUsr1AndStopsOnSigterm)
{
    const long before = grsvdtest::now_seconds();
    const pid_t pid = start(kGrsvd);
    ASSERT_TRUE(started()) << log() << read_file(dir_.path + "/out");
    // Alone, it becomes its domain's name server once its ascent's timers ran: a loaded
    // machine stretches that past the start, and a stop before it marks state 0.
    const std::string ascended = "EMarkEvent(2):kMarkChangeEvent with EMarkState(3):kMarkLNNandNameServer";
    ASSERT_TRUE(wait_for([&] { return contains(log(), ascended); })) << log();
    std::string text = log();
    EXPECT_TRUE(contains(text, "GRSV daemon started by shell. Log file is " + dir_.path + "/log.")) << text;
    EXPECT_TRUE(contains(text, "Not simulating death. Do NOT open up supplicant socket until DomainEstablished."));
    // The trace before the log files opened went to standard output.
    EXPECT_TRUE(contains(read_file(dir_.path + "/out"), " Our NodeId is 1.7"));

    ASSERT_EQ(0, kill(pid, SIGUSR1));
    ASSERT_EQ(0, kill(pid, SIGUSR2));
    usleep(200 * 1000);
    EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG)) << "a user signal ended the daemon";
    // (the topology daemon's events may add lines meanwhile; none is of a signal)
    const std::string after_signals = log();
    EXPECT_EQ(text, after_signals.substr(0, text.size()));
    EXPECT_FALSE(contains(after_signals.substr(text.size()), "signal")) << "a user signal was acted on";

    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(9, status_of(pid));
    const long after = grsvdtest::now_seconds();
    const std::vector<std::string> lines = lines_of(log());
    ASSERT_GE(lines.size(), 3u);
    bool converted = false;
    for (const std::string &l : lines)
        converted = converted || contains(l, "TRACE_WARNING : in main: Received signal[SIGTERM]. Converted to normal stop");
    EXPECT_TRUE(converted) << log();
    EXPECT_TRUE(contains(lines.back(), "We create a mark: EMarkEvent(3):kMarkDiedEvent")) << lines.back();

    int event = -1, state = -1, incarnation = -1;
    long when = -1;
    ASSERT_EQ(4, sscanf(read_file(dir_.path + "/mark").c_str(), "%d %d %ld %d", &event, &state, &when, &incarnation));
    EXPECT_EQ(3, event);
    EXPECT_EQ(3, state) << "alone, the lowest-numbered node and its domain's name server";
    EXPECT_EQ(7, incarnation);
    EXPECT_LE(before, when);
    EXPECT_GE(after, when);

    // The started line made the start record, the stop by SIGTERM the stop record.
    const std::vector<std::string> records = this->records();
    for (const char *label : {"GS_START_ST", "GS_STOP_ST"}) {
        const std::string id = record_id(records, label);
        ASSERT_EQ(42u, id.size()) << label;
        const std::string decoded = fctest::run_program("/usr/sbin/kestiv/bin/fddecode", {id});
        EXPECT_TRUE(contains(decoded, "syslog facility: daemon\n")) << label << decoded;
    }
}

TEST_F(Grsvd, SigintIsAForcedStopThatAlsoExitsWith9)
{
    const pid_t pid = start(kGrsvd);
    ASSERT_TRUE(started());
    ASSERT_EQ(0, kill(pid, SIGINT));
    EXPECT_EQ(9, status_of(pid));
    EXPECT_TRUE(contains(log(), "Received signal[SIGINT]. Converted to forced stop")) << log();
}

TEST_F(Grsvd, ASettingItCannotDoWithoutEndsItInTheAssertion)
{
    struct Case {
        const char *drop;  // the setting left out
        const char *added; // a setting added
        const char *text;
    } cases[] = {
        {"QGSD_NODE_NUMBER=", nullptr, "QGSD_NODE_NUMBER not specified."},
        {"QGSD_INCARNATION_NUMBER=", nullptr, "QGSD_INCARNATION_NUMBER not specified."},
        // Without the controller: the exclusive file's directory is needed.
        {"QGSD_INTERACTIVE=", nullptr, "QGSD_TID_DIR not specified."},
        {"HA_DOMAIN_TYPE=", nullptr, "Cannot establish proper domain information."},
        {nullptr, "HA_DOMAIN_TYPE=maybe", "Cannot establish proper domain information."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> env;
        for (const std::string &v : interactive_env(dir_.path))
            if (c.drop == nullptr || v.rfind(c.drop, 0) != 0)
                if (c.added == nullptr || v.rfind("HA_DOMAIN_TYPE=", 0) != 0)
                    env.push_back(v);
        if (c.added != nullptr)
            env.push_back(c.added);
        // The 3 s the assertion gives the clients to read the record pass on the
        // settable clock.
        env.push_back("GRSV_PROBE_CLOCK=1000000000");
        const std::string out = dir_.path + "/out";
        unlink(out.c_str());
        EXPECT_EQ(128 + SIGABRT, status_of(spawn({kProbe, "gsd"}, env, out)));
        const std::string text = read_file(out);
        const size_t line = text.find(std::string("TRACE_ERROR : in main: ") + c.text);
        const size_t assertion = text.find(std::string("Failed assertion: !\"") + c.text);
        EXPECT_TRUE(contains(text, "FFDC [")) << "the record was to reach the clients first";
        EXPECT_NE(std::string::npos, line) << text;
        EXPECT_NE(std::string::npos, assertion) << text;
        EXPECT_LT(line, assertion);
    }
}

// A user's socket holds the reliable messaging port (grsv, 4893/udp): the daemon names the
// port and the holder, waits for it (a minute, passed at once on the settable clock)
// and ends with 18 for its controller to start it again: no assertion, no core. Once
// the port is free again the next start takes it.
TEST_F(Grsvd, APortHeldByAUserIsNamedWaitedForAndEndsTheStartWith18)
{
    const std::string holder = dir_.path + "/holder";
    // The user's process: it holds the port until its standard input ends.
    FILE *user = popen(("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '"
                        "import socket, sys\n"
                        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                        "s.bind((\"0.0.0.0\", 4893))\n"
                        "print(\"bound\", flush=True)\n"
                        "sys.stdin.read()' > " + holder).c_str(),
                       "w");
    ASSERT_NE(nullptr, user);
    ASSERT_TRUE(wait_for([&] { return contains(read_file(holder), "bound"); })) << read_file(holder);
    std::vector<std::string> env = interactive_env(dir_.path);
    env.push_back("GRSV_PROBE_CLOCK=1000000000");
    const std::string out = dir_.path + "/out";
    unlink(out.c_str());
    EXPECT_EQ(18, status_of(spawn({kProbe, "gsd"}, env, out)));
    const std::string text = read_file(out) + log();
    EXPECT_TRUE(contains(text, "PrmInit(grsv) failed with rc = -1, PrmErrno = 1011(Cannot open PRM UDP socket)"))
        << text;
    EXPECT_TRUE(contains(text, "UDP port 4893 of grsv cannot be bound: held by uid 65534 (pid ")) << text;
    EXPECT_TRUE(contains(text, " (python3))")) << "the holder's program" << text;
    EXPECT_TRUE(contains(text, "UDP port 4893 of grsv still held after 60 seconds: exiting")) << text;
    EXPECT_FALSE(contains(text, "Failed assertion")) << text;
    pclose(user);

    const pid_t pid = start(kProbe, {"GRSV_PROBE_CLOCK=1000000000"});
    EXPECT_TRUE(wait_for([&] { return contains(log(), "Not simulating death."); })) << log();
    EXPECT_FALSE(contains(log(), "cannot be bound")) << log();
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(9, status_of(pid));
}

namespace {
void write_script(const std::string &path, const std::string &body)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(("#!/bin/sh\n" + body).c_str(), f);
    fclose(f);
    chmod(path.c_str(), 0755);
}
} // namespace

TEST_F(Grsvd, TwoChildrenEndingInOneCycleAreBothReapedInTheNext)
{
    const std::string three = dir_.path + "/exit3", zero = dir_.path + "/exit0";
    write_script(three, "exit 3\n");
    write_script(zero, "sleep 0.2; exit 0\n");
    const pid_t pid = start(kProbe, {"GRSV_PROBE_CHILDREN=" + three + "|" + zero});
    ASSERT_TRUE(wait_for([&] { return contains(log(), "probe: child records 0"); })) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(9, status_of(pid));
    const std::string text = log();
    // The job that started them waited for both; the cycle's end reaped both, and the
    // next cycle found each provider told.
    const size_t ended = text.find("probe: children ended");
    const size_t first = text.find("finished with status [768]");
    const size_t second = text.find("finished with status [0]");
    const size_t report = text.find("probe: provider 0 status 768 exit code 3 result 1");
    ASSERT_NE(std::string::npos, ended) << text;
    EXPECT_TRUE(contains(text, "probe: child records 2"));
    EXPECT_LT(ended, first);
    EXPECT_LT(ended, second);
    ASSERT_NE(std::string::npos, report) << text;
    EXPECT_LT(first, report);
    EXPECT_LT(second, report);
    EXPECT_TRUE(contains(text, "probe: provider 1 status 0 exit code 0 result 0"));
    EXPECT_FALSE(contains(text, "No TSigChildren for pid")) << "a child without its record";
}

TEST_F(Grsvd, ItWaitsAWhileOnlyFor1To120Seconds)
{
    // On the settable clock the wait passes at once: it shows as the jump of the
    // dispatcher's time (the lines' stamps) from the first line to the node's identity.
    const auto seconds_of_day = [](const std::string &line) {
        return std::stoi(line.substr(7, 2)) * 3600 + std::stoi(line.substr(10, 2)) * 60 + std::stoi(line.substr(13, 2));
    };
    const struct {
        const char *value;
        int seconds;
    } cases[] = {{"120", 120}, {"1", 1}, {"0", 0}, {"121", 0}, {"soon", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string out = dir_.path + "/out";
        unlink(out.c_str());
        unlink((dir_.path + "/log").c_str());
        const pid_t pid = start(kProbe, {"GRSV_PROBE_CLOCK=1000000000", std::string("QGSD_WAIT_AWHILE=") + c.value});
        ASSERT_TRUE(started()) << log();
        kill(pid, SIGTERM);
        EXPECT_EQ(9, status_of(pid));
        const std::vector<std::string> lines = lines_of(read_file(out));
        std::string node;
        for (const std::string &l : lines)
            if (contains(l, " Our NodeId is 1.7"))
                node = l;
        ASSERT_FALSE(lines.empty());
        ASSERT_FALSE(node.empty()) << read_file(out);
        EXPECT_EQ(c.seconds, (seconds_of_day(node) - seconds_of_day(lines.front()) + 86400) % 86400)
            << lines.front() << "\n" << node;
    }
}

TEST_F(Grsvd, AFullLogBecomesItsBackupAndTheNewOneStartsWithTheListing)
{
    // Traced at every level on the settable clock, the dispatcher's idle cycles fill the
    // log quickly.
    const pid_t pid = start(kProbe, {"GRSV_PROBE_CLOCK=1000000000", "QGSD_TLEVEL=0xFFFFFFFF"});
    const std::string bak = dir_.path + "/log.bak";
    ASSERT_TRUE(wait_for([&] { return access(bak.c_str(), F_OK) == 0; })) << log().substr(0, 2000);
    // The new log's first lines, read before the stop: the signal may come at any point
    // after, and by the daemon's end the log may have filled and turned over again. The
    // listing (name server, meta groups, groups, the 26 lines of object counts) comes
    // before the line looked for.
    std::vector<std::string> fresh;
    ASSERT_TRUE(wait_for([&] {
        fresh = lines_of(log());
        return fresh.size() >= 80;
    })) << log().substr(0, 2000);
    kill(pid, SIGTERM);
    EXPECT_EQ(9, status_of(pid));
    // Each trace line is at least one line of text.
    EXPECT_GE(lines_of(read_file(bak)).size(), 5000u);
    bool listing = false;
    for (size_t i = 0; i < 80 && !listing; ++i)
        listing = contains(fresh[i], "Largest traceStream buffer size so far [");
    EXPECT_TRUE(listing) << "the new log begins: " << fresh.front();
}

// No topology daemon answers at the socket it is given: a try every 3 s, which the
// settable clock passes at once, and the warnings after 3, 30, 90, 180, 300 minutes and
// every 120 after; a stop by signal meanwhile leaves at once.
TEST_F(Grsvd, WithoutATopologyDaemonItWarnsAtItsMarksAndASigtermEndsTheWait)
{
    const pid_t pid = start(kProbe, {"GRSV_PROBE_CLOCK=1000000000", "HB_SERVER_SOCKET=" + dir_.path + "/no_tpsv"});
    ASSERT_TRUE(wait_for([&] { return contains(log(), "No heartbeat connection for [540] minutes."); })) << log();
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(9, status_of(pid));
    const std::string text = log();
    std::vector<std::string> warnings;
    for (const std::string &l : lines_of(text))
        if (contains(l, "No heartbeat connection for ["))
            warnings.push_back(l.substr(l.find("No heartbeat")));
    ASSERT_GE(warnings.size(), 7u) << text;
    const int marks[] = {3, 30, 90, 180, 300, 420, 540};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ("No heartbeat connection for [" + std::to_string(marks[i]) +
                      "] minutes.  Please check tpsv subsystem.",
                  warnings[i]);
    EXPECT_TRUE(contains(text, "TRACE_WARNING : in PMInitialize( void): No heartbeat connection for [3] minutes."))
        << "a warning, traced in the wait";
    EXPECT_TRUE(contains(text, "Not yet connected to tpsv. Exit immediately.")) << text;
    EXPECT_FALSE(contains(text, "Telling tpsv")) << "it never got past the wait";
    EXPECT_TRUE(contains(lines_of(text).back(), "We create a mark: EMarkEvent(3):kMarkDiedEvent"));
}

// The node's topology daemon stopped by its controller: the daemon waits, and its wait
// ends when tpsvd starts again, with the node's first group as its news.
TEST_F(Grsvd, ItsWaitEndsWhenTheTopologyDaemonStartsAndEventsFlow)
{
    const auto tpsv_answers = [] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, "/var/ha/soc/tpsv/server_socket");
        const bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return up;
    };
    ASSERT_EQ(0, system("svcdown -s tpsv >/dev/null"));
    ASSERT_TRUE(wait_for([&] { return !tpsv_answers(); }));
    const pid_t pid = start(kGrsvd);
    ASSERT_TRUE(wait_for([&] { return contains(log(), "GRSV daemon started by shell."); })) << log();
    usleep(500 * 1000);
    EXPECT_FALSE(contains(log(), "Telling tpsv")) << "no topology daemon, yet it went on";
    ASSERT_EQ(0, system("svcup -s tpsv >/dev/null"));
    EXPECT_TRUE(wait_for([&] { return contains(log(), "UP: 1 ("); }, 60))
        << log() << read_file(dir_.path + "/out");
    EXPECT_TRUE(contains(log(), "Telling tpsv NOT to simulate its own death. (number_of_configured_nodes=1)."));
    EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG));
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(9, status_of(pid));
    EXPECT_FALSE(contains(log(), "Not yet connected to tpsv.")) << "the stop came after the wait";
}

} // namespace
