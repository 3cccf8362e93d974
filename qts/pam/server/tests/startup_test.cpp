// The daemon's start-up, run as a process the way tpsvd runs (tpsv_pm_main_probe, with
// the doubles of the parts not here yet, started as from a shell but not detached): its
// command line and environment with their messages and exit statuses, the node number
// command, the order of the start-up steps, the detach of -b, and the exit path reached
// by real signals through the signal thread, with the start and stop records on the
// harness's private /dev/log. Each run reads a machines list of its own.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <zt_log_listener.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tpsv_comm.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>

#include "tpsv_test_util.h"

using namespace tpsvtest;

namespace {

// Only the name the daemon is started under: the file executed is TPSV_PM_MAIN_PROBE. The usage
// line repeats this name, and the command line tests look for it there.
const char *const kDaemon = "/usr/sbin/kestiv/bin/tpsvd"; // argv[0] of every run
// Holds what the node number command is to print. SetUp writes node 1, a test may replace or
// remove it, and TearDown removes it.
const char *const kNodeNumberFile = "/var/zt-test/node_number";

using Env = std::map<std::string, std::optional<std::string>>; // nullopt: unset

// Everything one run left behind, copied into strings because the run's temporary directory goes
// when run() returns. The trace holds the lines written by the doubles, user the logs whose names
// end in .C, service the other logs, and output both standard output and standard error.
struct Outcome {
    // The exit status, or 128 plus the signal number when a signal ended the process, so 137 after
    // SIGKILL.
    int status = -1;
    std::string report, trace, service, user, output;
    std::map<std::string, std::string> fields; // of the report
    std::vector<std::string> records;          // error-log entries
    // A key that is missing gives false even for an empty value, so a field reported as empty and
    // a field not reported stay apart.
    bool has(const std::string &key, const std::string &value) const
    {
        const auto it = fields.find(key);
        return it != fields.end() && it->second == value;
    }
    std::string field(const std::string &key) const
    {
        const auto it = fields.find(key);
        return it != fields.end() ? it->second : "(none)";
    }
    // The first entry that contains the label, or an empty string if there is none; tests compare
    // with "" to show that nothing was recorded.
    std::string record(const std::string &label) const
    {
        for (const std::string &r : records)
            if (r.find(label) != std::string::npos)
                return r;
        return "";
    }
};

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A run directory that is no system directory (root's, 0755).
const char *const kRunDir = "/tmp/tpsv-startup-run";
// Placed in kRunDir because start-up also refuses a socket whose directory group or others may
// write, as ADirectoryOthersMayWriteEndsStartUp shows.
const char *const kRunSocket = "/tmp/tpsv-startup-run/sock";

// A machines list on which node 1 has an adapter on each of the offsets named ("0,3"),
// on an address of this host's loopback (127.0.0.1 on offset 0, 10.77.K.1 on offset K),
// with the offsets between defined for node 2 alone; offset 0 also names nodes 7, 12 and
// 2048, which the node number tests make the daemon's own.
std::string machines_list(const std::string &offsets)
{
    // At least one offset must be named, since the loop below reads the largest element of this
    // set.
    std::set<int> mine;
    for (size_t at = 0; at < offsets.size();) {
        // atoi stops at the comma, so "0,3" gives 0 and then, from the position after the comma,
        // 3.
        mine.insert(atoi(offsets.c_str() + at));
        const size_t comma = offsets.find(',', at);
        at = comma == std::string::npos ? offsets.size() : comma + 1;
    }
    // Both header lines come first. A list without the instance number ends start-up with status
    // 1, which TheConfigurationReadersStatusEndsStartUp checks.
    std::string list = "*InstanceNumber=1\n*configId=1\n";
    // Runs through every network up to the highest offset, so that a network's place in the list
    // is its offset. For "0,3" it writes net0 to net3: node 1 stands on net0 and net3 only, node 2
    // on all four.
    for (int k = 0; k <= *mine.rbegin(); ++k) {
        list += "Network Name net" + std::to_string(k) + "\n";
        if (mine.count(k))
            list += k == 0 ? "1 lo 127.0.0.1\n" : "1 lo 10.77." + std::to_string(k) + ".1\n";
        list += "2 en0 10.88." + std::to_string(k) + ".2\n";
        // Two tests lean on these lines: one repeats node 7's address to get a duplicate, and one
        // starts as node 3, which must stay absent from every network.
        if (k == 0)
            list += "7 en0 10.99.0.7\n12 en0 10.99.0.12\n2048 en0 10.99.8.0\n";
    }
    return list;
}

// Each call of run() starts one daemon in a new temporary directory and returns its Outcome. A
// test steers it through the arguments, the environment and the members machines and background.
// gtest builds a new fixture for every test, so a change to those members does not reach the next
// test, but it does last through the later runs of the same test.
class Startup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (int k = 1; k < TPSV_MAX_OFFSETS; ++k)
            system(("ip addr add 10.77." + std::to_string(k) + ".1/24 dev lo 2>/dev/null").c_str());
        mkdir(kRunDir, 0755);
        // mkdir leaves an existing directory as it is and applies the umask to a new one; this
        // sets the exact mode in both cases.
        chmod(kRunDir, 0755);
    }
    void SetUp() override
    {
        mkdir("/var/zt-test", 0755);
        write_file(kNodeNumberFile, "1\n");
        // Throws away records that came before this test, so the first run collects only its own.
        listener.drain();
    }
    void TearDown() override { unlink(kNodeNumberFile); }

    // Runs the daemon with args and env (over PATH, HB_SOCKET=4890, the machines list and
    // the files of the doubles); while_running, when given, gets its process id once it
    // is dispatching.
    Outcome run(const std::vector<std::string> &args, const Env &extra = {},
            const std::function<void(pid_t)> &while_running = {})
    {
        TempDir d;
        const std::string logs = d.path + "/logs";
        mkdir(logs.c_str(), 0755);
        write_file(d.path + "/machines.lst", machines);
        // The defaults of every run. The directory for the logs was made with mode 0755 because
        // start-up refuses one that group or others may write.
        Env env = {{"PATH", "/usr/bin:/bin"},
                   {"HB_SOCKET", "4890"},
                   {"HB_LOGDIR", logs},
                   {"HB_MACHINES_LIST", d.path + "/machines.lst"},
                   {"TPSV_DOUBLE_REPORT", d.path + "/report"},
                   {"TPSV_DOUBLE_TRACE", d.path + "/trace"}};
        // Assignment, since an insert would leave the default in place. A nullopt stays in the map
        // and is skipped when the child sets its variables, which is how a test takes HB_SOCKET
        // away altogether.
        for (const auto &e : extra)
            env[e.first] = e.second;
        std::vector<std::string> argv_text = {kDaemon};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        const std::string output = d.path + "/output";

        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // The daemon sees nothing of the test's own environment, so a variable set in the
            // caller's shell cannot change a result.
            clearenv();
            for (const auto &e : env)
                if (e.second)
                    setenv(e.first.c_str(), e.second->c_str(), 1);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Both streams share one open file and thus one offset, so neither overwrites the
            // other.
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> argv;
            // The pointers lead into argv_text, which must not change or go before execv; execv
            // also needs the null pointer that closes the array.
            for (std::string &a : argv_text)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TPSV_PM_MAIN_PROBE, argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and destructors this
            // child inherited from the test process; 127 is the status shells use for a command
            // they cannot run.
            _exit(127);
        }
        if (while_running) {
            // The report file is the sign that the daemon has reached its dispatching, when
            // signals can be sent to it.
            eventually([&] { return access((d.path + "/report").c_str(), F_OK) == 0; });
            while_running(pid);
        }
        Outcome r;
        int status = 0;
        bool ended = eventually(
            [&] {
                // With WNOHANG the call returns 0 while the process runs and its id once it has
                // been reaped, so the wait can be given up after 60 seconds.
                const pid_t w = waitpid(pid, &status, WNOHANG);
                return w == pid;
            },
            std::chrono::milliseconds(60000));
        if (!ended) {
            // A daemon that hangs is killed and reaped. It then shows as status 137 and fails the
            // test instead of stopping the whole suite.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (background) // the detached daemon writes its report later
            eventually([&] { return access((d.path + "/report").c_str(), F_OK) == 0; });
        r.report = read_file(d.path + "/report");
        for (const std::string &l : lines_of(r.report)) {
            // Split at the first equals sign, so a value may contain more of them. Lines without
            // one are passed over.
            const size_t eq = l.find('=');
            if (eq != std::string::npos)
                r.fields[l.substr(0, eq)] = l.substr(eq + 1);
        }
        r.trace = read_file(d.path + "/trace");
        r.output = read_file(output);
        for (const auto &f : std::filesystem::directory_iterator(logs)) {
            const std::string name = f.path().filename();
            // A name that is nothing but ".C" goes to the service text, as do all names without
            // that ending.
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".C") == 0)
                r.user += read_file(f.path());
            else
                r.service += read_file(f.path());
        }
        // Taken after the process waited for has ended, so a stop record written on the way out is
        // included. Draining also leaves the listener empty for the next run.
        r.records = listener.drain();
        std::filesystem::remove_all(logs);
        return r;
    }

    ZtLogListener listener;
    // Must be set by a test that passes -b: the process run() waits for is then only the parent,
    // and the report may not be there yet when it ends.
    bool background = false;
    // The text run() writes to the machines file. By default node 1 has a single adapter, on
    // offset 0.
    std::string machines = machines_list("0");
};

// Whether the run read its machines list.
bool read_the_list(const Outcome &r)
{
    // The service log names the file when it is read, so a missing line shows that start-up ended
    // before the configuration.
    return r.service.find("System Configuration File: ") != std::string::npos;
}

// The command line is checked before the daemon detaches from a shell and before its
// logs are open, so every error and the usage reach standard error.
TEST_F(Startup, CommandLineErrorsAreReportedBeforeOneUsageAndExitStatus2)
{
    // Reading goes on after a bad option, so one command line can give several messages: "-a 0 -c
    // x" gives two. Limits are exclusive (2049 and 16 are refused), trailing characters spoil a
    // number ("1x"), and an empty value is reported as empty. A last "-n" without its value counts
    // as an unrecognized parameter, not as a bad number.
    const struct {
        std::vector<std::string> args;
        std::vector<const char *> errors; // on standard error, each once
    } cases[] = {
        {{"-n", "2049"}, {"2523-008 2049: Not a valid -n flag; non-negative integer < 2049 expected."}},
        {{"-p", "1.x", "-n", "1"}, {"2523-009 1.x: Not a valid -p flag."}},
        {{"-a", "0", "-c", "x"}, {"2523-007 0: Not a valid -a flag; positive integer expected.",
                                 "2523-007 x: Not a valid -c flag; positive integer expected."}},
        {{"-B", "16", "-D", "-1", "-E", "1x"}, {"2523-008 16: Not a valid -B flag; non-negative integer < 16 expected.",
                                               "2523-008 -1: Not a valid -D flag; non-negative integer < 16 expected.",
                                               "2523-008 1x: Not a valid -E flag; non-negative integer < 16 expected."}},
        {{"-t", "-1", "-r", "2.5", "-s", ""}, {"2523-010 -1: Not a valid -t flag; integer expected.",
                                              "2523-010 2.5: Not a valid -r flag; integer expected.",
                                              "2523-010 : Not a valid -s flag; integer expected."}},
        {{"-x", "-n"}, {"2523-011 Unrecognized parameter '-x'.", "2523-011 Unrecognized parameter '-n'."}},
        {{"-i", "extra", "more"}, {"2523-011 Unrecognized parameter 'extra'.", "2523-011 Unrecognized parameter 'more'."}},
    };
    for (const auto &c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        for (const char *e : c.errors)
            EXPECT_EQ(count(r.output, e), 1u) << e << "\n" << r.output;
        EXPECT_EQ(count(r.output, std::string("Usage: ") + kDaemon + " [-aN] [-b]"), 1u) << r.output;
        // The total number of messages must equal the number expected, so an extra one fails the
        // test. For "-B 16 -D -1 -E 1x" that is exactly three.
        EXPECT_EQ(count(r.output, "2523-"), c.errors.size()) << r.output;
        EXPECT_NE(r.record("TS_CMDFLAG_ER"), "") << c.args[0];
        EXPECT_EQ(r.user + r.service, "") << "no log opened";
        EXPECT_FALSE(read_the_list(r)) << "ends before the configuration";
    }
    // "--help" anywhere: the usage alone, the status of an error, nothing recorded.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-i", "--help", "-n", "1"}}) {
        // In the second command line valid options stand around --help, and it still wins over
        // them.
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(count(r.output, std::string("Usage: ") + kDaemon + " [-aN] [-b]"), 1u) << r.output;
        EXPECT_EQ(count(r.output, "2523-"), 0u) << r.output;
        EXPECT_EQ(r.record("TS_CMDFLAG_ER"), "");
        EXPECT_EQ(r.user + r.service, "");
    }
}

TEST_F(Startup, ValidOptionsTakeEffect)
{
    // One run carries all the options together, each seen through its own field of the report. The
    // -n 7 also has to win over the node number file, which holds 1.
    const Outcome r = run({"-n", "7", "-t", "0", "-c", "3", "-a", "12", "-h", "4", "-B", "2", "-D", "5", "-E", "6", "-r",
                       "2", "-s", "3", "-p", "1.5", "-i", "-u", "-o", "anything"});
    ASSERT_EQ(r.status, 0) << r.output << r.user;
    // broadcast_enabled and adapter_force_disable have one digit for each of 16 offsets, counted
    // from 0 at the left. -B 2 turns the digit at offset 2 of the first to 0; -D 5 and -E 6 turn
    // the digits at 5 and 6 of the second to 1.
    const struct {
        const char *key, *value;
    } want[] = {
        {"my_node_number", "7"}, {"FIBRILLATE", "1"}, {"cycle_mod", "3"}, {"Tunstable_interval_global", "12"},
        // -h is set aside by the reading of the machines list, which starts the tunables
        // afresh.
        {"frequency", "-1"}, {"broadcast_enabled", "1101111111111111"},
        {"adapter_force_disable", "0000011000000000"}, {"random_delay", "200000000"},
        {"broadcast_delay", "3000000"}, {"print_info_level", "1"}, {"unlink_flag", "1"}, {"background_flag", "0"},
        {"own_node_reachable", "1"}, {"Trefresh_interval", "120"},
    };
    for (const auto &w : want)
        EXPECT_TRUE(r.has(w.key, w.value)) << w.key << " is " << r.field(w.key);
    EXPECT_EQ(count(r.user, "2523-"), 0u) << r.user;
}

TEST_F(Startup, TheEnvironmentNamesTheDaemonItsPortAndItsPaths)
{
    // A domain name is added as a suffix to the run directory, the socket and the service name.
    // HA_DOMAIN_NAME goes before HA_SYSPAR_NAME, but an empty one counts as not given, so "" with
    // "Y" gives Y. Ports from 4880 to 4899 are taken; for 4879, 70000 or "4895x" the daemon
    // complains and ends up with 4890, which cannot come from the environment because the row has
    // replaced it there. Only the exact word YES turns the discarding on.
    const struct {
        Env env;
        std::vector<std::pair<const char *, const char *>> want;
        const char *user_line; // "" for none
    } cases[] = {
        {{}, {{"group_name", "tpsv"}, {"RUNDIR", "/var/ha/run/tpsv"}, {"service_name", "tpsv"},
              {"SERVER_SOCK_FNAME", "/var/ha/soc/tpsv/server_socket"}, {"ERROR_PREFIX", "[]"}, {"HB_SOCKET", "4890"},
              {"should_discard_stale_messages", "0"}},
         ""},
        {{{"HA_DOMAIN_NAME", "X"}},
         {{"RUNDIR", "/var/ha/run/tpsv.X"}, {"SERVER_SOCK_FNAME", "/var/ha/soc/tpsv/server_socket.X"},
          {"ERROR_PREFIX", "[(X) ]"}, {"service_name", "tpsv.X"}, {"domain", "X"}},
         ""},
        {{{"HA_SYSPAR_NAME", "Y"}}, {{"RUNDIR", "/var/ha/run/tpsv.Y"}, {"ERROR_PREFIX", "[(Y) ]"}}, ""},
        {{{"HA_DOMAIN_NAME", "X"}, {"HA_SYSPAR_NAME", "Y"}}, {{"domain", "X"}}, ""},
        {{{"HA_DOMAIN_NAME", ""}, {"HA_SYSPAR_NAME", "Y"}}, {{"domain", "Y"}}, ""},
        {{{"HB_SUBSYS_NAME", "grsv"}, {"HB_SERVICE_NAME", "svc9"}},
         {{"group_name", "grsv"}, {"RUNDIR", "/var/ha/run/grsv"}, {"service_name", "svc9"}}, ""},
        {{{"HB_RUNDIR", kRunDir}, {"HB_SERVER_SOCKET", kRunSocket}},
         {{"RUNDIR", kRunDir}, {"cwd", kRunDir}, {"SERVER_SOCK_FNAME", kRunSocket}}, ""},
        {{{"HB_RUNDIR", ""}}, {{"RUNDIR", ""}}, ""},
        {{{"HB_SOCKET", "4879"}}, {{"HB_SOCKET", "4890"}},
         "2523-013 4879: Not a valid HB_SOCKET port number: expecting 4880 - 4899."},
        {{{"HB_SOCKET", "70000"}}, {{"HB_SOCKET", "4890"}},
         "2523-013 70000: Not a valid HB_SOCKET port number: expecting 4880 - 4899."},
        {{{"HB_SOCKET", "4895x"}}, {{"HB_SOCKET", "4890"}}, "2523-013 4895x:"},
        {{{"HB_SOCKET", "4899"}}, {{"HB_SOCKET", "4899"}}, ""},
        {{{"HB_DISCARD_STALE_MSGS", "YES"}}, {{"should_discard_stale_messages", "1"}}, ""},
        {{{"HB_DISCARD_STALE_MSGS", "yes"}}, {{"should_discard_stale_messages", "0"}}, ""},
    };
    for (const auto &c : cases) {
        Env env = c.env;
        // An empty HB_RUNDIR is not the same as none: the empty one gives an empty RUNDIR, while
        // without the variable the daemon builds its default path.
        env["HB_RUNDIR"] = c.env.count("HB_RUNDIR") ? c.env.at("HB_RUNDIR") : std::nullopt;
        const Outcome r = run({"-n", "1"}, env);
        // A port that is refused is only reported; the daemon still starts, so every row expects
        // 0.
        ASSERT_EQ(r.status, 0) << r.output << r.user;
        for (const auto &w : c.want)
            EXPECT_TRUE(r.has(w.first, w.second)) << w.first << " is " << r.field(w.first);
        if (c.user_line[0] != '\0')
            EXPECT_EQ(count(r.user, c.user_line), 1u) << r.user;
        else
            EXPECT_EQ(count(r.user, "2523-"), 0u) << r.user;
    }
}

TEST_F(Startup, WithoutAPortFromTheEnvironmentTheServicesDatabaseDecides)
{
    // The harness names the daemon's port; without that line there is none.
    std::string services;
    // rfind with position 0 matches only at the start of the line, so this drops the lines for
    // "tpsv" and for "tpsv." with a domain, and keeps the rest.
    for (const std::string &l : lines_of(read_file("/etc/services")))
        if (l.rfind("tpsv", 0) != 0)
            services += l + "\n";
    // The file belongs to the whole system and later tests need its port, so its text is kept and
    // put back below. Up to that point the checks are EXPECT only: an ASSERT that failed would
    // leave the test with the file still changed.
    const std::string harness_services = read_file("/etc/services");
    write_file("/etc/services", services);
    const Env no_port = {{"HB_SOCKET", std::nullopt}, {"HB_RUNDIR", std::nullopt}};
    const Outcome missing = run({"-n", "1"}, no_port);
    EXPECT_EQ(missing.status, 5);
    EXPECT_EQ(count(missing.user, "2523-012 Unable to obtain socket port number from /etc/services. FFDC id ["), 1u)
        << missing.user;
    EXPECT_NE(missing.record("TS_SERVICE_ER").find("tpsv"), std::string::npos);

    // The name looked up is the service name with its domain: the plain run finds tpsv and gets
    // 4891, the run in domain X finds tpsv.X and gets 4892.
    write_file("/etc/services", services + "tpsv\t\t4891/udp\ntpsv.X\t\t4892/udp\n");
    const Outcome plain = run({"-n", "1"}, no_port);
    Env domain = no_port;
    domain["HA_DOMAIN_NAME"] = "X";
    const Outcome in_domain = run({"-n", "1"}, domain);
    // Put back as soon as the last run is over and before its results are checked.
    write_file("/etc/services", harness_services);
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(plain.has("HB_SOCKET", "4891")) << plain.field("HB_SOCKET");
    EXPECT_TRUE(in_domain.has("HB_SOCKET", "4892")) << in_domain.field("HB_SOCKET");
}

TEST_F(Startup, NamesThatCannotBeUsedEndStartUpWithStatus5)
{
    // 115 characters in all, more than the 108 bytes that a Unix socket address has for its path
    // on Linux.
    const std::string long_dir = "/tmp/" + std::string(110, 'd');
    // The subsystem name becomes part of the run directory, so "../bin/x" would turn /var/ha/run/
    // into a path outside it. The other rows are values that are too long. In each case the
    // message must name the variable at fault.
    const struct {
        Env env;
        const char *says;
    } cases[] = {
        {{{"HB_SUBSYS_NAME", "../bin/x"}}, "HB_SUBSYS_NAME"},
        {{{"HB_SUBSYS_NAME", std::string(256, 's')}}, "HB_SUBSYS_NAME"},
        {{{"HA_DOMAIN_NAME", std::string(128, 'x')}}, "HA_DOMAIN_NAME"},
        {{{"HB_RUNDIR", long_dir}}, "HB_RUNDIR"},
        {{{"HB_SERVER_SOCKET", long_dir}}, "HB_SERVER_SOCKET"},
    };
    for (const auto &c : cases) {
        Env env = c.env;
        if (!env.count("HB_RUNDIR"))
            env["HB_RUNDIR"] = std::nullopt;
        const Outcome r = run({"-n", "1"}, env);
        EXPECT_EQ(r.status, 5) << c.says;
        // The message may come on standard error or in the service log, so both are searched.
        EXPECT_NE((r.output + r.service).find(c.says), std::string::npos) << r.output << r.service;
        EXPECT_FALSE(read_the_list(r));
    }
}

TEST_F(Startup, WithoutANodeNumberOptionTheNodeNumberCommandGivesIt)
{
    // Blanks before the number are skipped and reading stops after its digits, so "  12 and more"
    // gives 12; the newline is not needed. The limits are those of -n: 2048 is the last node
    // number taken and 2049 is refused.
    const struct {
        const char *printed; // nullptr: the command prints nothing
        int status;
        const char *node;
        const char *error;
    } cases[] = {
        {"7\n", 0, "7", ""},
        {"  12 and more\n", 0, "12", ""},
        {"2048", 0, "2048", ""},
        {"2049\n", 2, "", "2523-008 2049: Not a valid -n flag; non-negative integer < 2049 expected."},
        {"seven\n", 2, "", "2523-008 seven: Not a valid -n flag"},
        {nullptr, 2, "", "2523-008 : Not a valid -n flag"},
    };
    for (const auto &c : cases) {
        if (c.printed != nullptr)
            write_file(kNodeNumberFile, c.printed);
        else
            unlink(kNodeNumberFile);
        // Without -n the daemon has to ask the command. The logs are open by then, so unlike a bad
        // option on the command line the error is looked for in the user log.
        const Outcome r = run({});
        EXPECT_EQ(r.status, c.status) << (c.printed ? c.printed : "nothing");
        if (c.status == 0)
            EXPECT_TRUE(r.has("my_node_number", c.node)) << r.field("my_node_number");
        else
            EXPECT_EQ(count(r.user, c.error), 1u) << r.user;
    }
}

TEST_F(Startup, TheConfigurationReadersStatusEndsStartUp)
{
    // The process ends with the reader's own status, which differs by the kind of error. In the
    // first row node 3 is given the address that node 7 already has, and the message names node 7.
    const struct {
        std::string list;
        int status;
        const char *says;
    } cases[] = {
        {machines_list("0") + "3 en0 10.99.0.7\n", 3, "2523-057 IP address duplicated: node 7 address 10.99.0.7."},
        {"*configId=1\n", 1, "2523-152 Incorrect machines list file, Instance Number header not found."},
        {machines_list("0") + "*!TpSvSeCStatus=error\n", 255, "2523-239 Tpsv script on CWS could not determine"},
    };
    for (const auto &c : cases) {
        // run() writes this member to the file, so it is set before the call.
        machines = c.list;
        const Outcome r = run({"-n", "1"});
        EXPECT_EQ(r.status, c.status) << c.says << "\n" << r.output;
        EXPECT_NE(r.user.find(c.says), std::string::npos) << r.user;
        EXPECT_EQ(r.trace.find("create_Rsock"), std::string::npos) << "start-up ends there";
    }
    // A list without the daemon's node: the node is not configured.
    machines = machines_list("0");
    // The list is sound here, so the reader succeeds; it is the search for the daemon's own node
    // that fails, and it ends with status 5.
    const Outcome r = run({"-n", "3"});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.user.find("2523-014 My node number is not defined. FFDC id ["), std::string::npos) << r.user;
}

TEST_F(Startup, ADirectoryOthersMayWriteEndsStartUp)
{
    const std::string open_dir = std::string(kRunDir) + "/open";
    mkdir(open_dir.c_str(), 0775);
    // mkdir applies the umask, and the usual 022 would take away the group's write bit that this
    // test is about.
    chmod(open_dir.c_str(), 0775);
    // The three places checked are the run directory, the directory that holds the server socket
    // and the log directory. In the last row run() still collects from its own directory of logs,
    // so the message has to come on standard error.
    const struct {
        Env env;
    } cases[] = {
        {{{"HB_RUNDIR", open_dir}}},
        {{{"HB_SERVER_SOCKET", open_dir + "/sock"}}},
        {{{"HB_LOGDIR", open_dir}}},
    };
    for (const auto &c : cases) {
        const Outcome r = run({"-n", "1"}, c.env);
        EXPECT_EQ(r.status, 5) << c.env.begin()->first;
        EXPECT_NE((r.output + r.service).find(open_dir + ": is writable by group or others"), std::string::npos)
            << r.output << r.service;
        EXPECT_FALSE(read_the_list(r));
    }
    rmdir(open_dir.c_str());
}

TEST_F(Startup, StepsRunInTheirOrderAndTheStartIsRecorded)
{
    const Outcome r = run({"-n", "1"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The configuration steps and the client service are real (the list is read before
    // the sockets are made); the others are noted by their doubles, which also note
    // where the client listening socket stands (not made while the configuration is
    // taken in, bound but refusing while the rest is set up, listening once the loop
    // starts).
    const char *order[] = {
        "daemon_init", "nim_tables_create", "nim_tables_take_new", "lsock none", "create_Rsock 4890",
        "secInitSharedMem", "lsock bound", "dispatch_loop_3p", "lsock listening",
    };
    EXPECT_TRUE(read_the_list(r)) << r.service;
    EXPECT_NE(r.service.find("Node 1 adapter 0 Interface lo Address 127.0.0.1."), std::string::npos) << r.service;
    // Each search begins where the last step was found, so the steps must come in this order,
    // while other trace lines may stand between them.
    size_t at = 0;
    for (const char *step : order) {
        // The newline makes the step end its line, so a longer text that only begins in the same
        // way does not match.
        const size_t found = r.trace.find(std::string(step) + "\n", at);
        // Fatal, because the next search would otherwise begin from npos and report every later
        // step as missing too.
        ASSERT_NE(found, std::string::npos) << step << " after position " << at << " in\n" << r.trace;
        at = found;
    }
    EXPECT_TRUE(r.has("nct_made", "1")) << "the connectivity table, after the client socket";
    EXPECT_TRUE(r.has("mon_adapters", "5")) << "the monitored adapter table, from the configuration";
    EXPECT_EQ(r.trace.find("force_down_implementation"), std::string::npos) << "realm MIRVA only";
    const std::string start = r.record("TS_START_ST");
    EXPECT_NE(start.find("Velkaro daemon started by: shell"), std::string::npos) << start;
    EXPECT_NE(start.find("Velkaro daemon run directory /var/ha/run/tpsv"), std::string::npos) << start;
    EXPECT_NE(r.field("start_id"), "") << "kept for the stop record";
    // The start record carries the same identifier that the daemon keeps in memory; the stop
    // record refers to it later.
    EXPECT_NE(start.find(r.field("start_id")), std::string::npos);
}

TEST_F(Startup, TheBackgroundDaemonLeadsItsOwnSessionInItsRunDirectory)
{
    TempDir run_dir;
    // With -b the process started by run() ends as soon as it has made the daemon, so run() must
    // wait for the report as well.
    background = true;
    const pid_t me = getpid();
    const Outcome r = run({"-b", "-n", "1"}, {{"HB_RUNDIR", run_dir.path}});
    EXPECT_EQ(r.status, 0) << "the parent's";
    ASSERT_FALSE(r.report.empty()) << r.output;
    EXPECT_TRUE(r.has("background_flag", "1"));
    // The leader of a session has a session id equal to its process id.
    EXPECT_EQ(r.field("sid"), r.field("pid")) << "a session of its own";
    // The process that run() started stands between the test and the daemon, so the test is never
    // the daemon's parent.
    EXPECT_NE(r.field("ppid"), std::to_string(me));
    EXPECT_EQ(r.field("cwd"), run_dir.path);
    // Nothing had started a thread before the fork: the child made every one itself.
    EXPECT_LT(r.trace.find("nim_tables_take_new"), r.trace.find("create_Rsock"));
}

TEST_F(Startup, StopSignalsReachTheExitPathThroughTheSignalThread)
{
    // The adapters are left alone only for the exact word YES; "yes" works like no variable at
    // all, and the adapters are disabled.
    const struct {
        int sig;
        const char *keep; // HB_DONT_DISABLE_ADAPTERS_ON_EXIT, or nullptr
        const char *reason;
        bool disables;
    } cases[] = {
        {SIGTERM, nullptr, "Signal SIGTERM", true},
        {SIGINT, "YES", "Signal SIGINT", false},
        {SIGQUIT, "yes", "Signal SIGQUIT", true},
    };
    for (const auto &c : cases) {
        machines = machines_list("0,3");
        // Without this the dispatching ends by itself with status 0; with it the daemon stays
        // until a signal stops it.
        Env env = {{"TPSV_DOUBLE_DISPATCH", "loop"}};
        if (c.keep != nullptr)
            env["HB_DONT_DISABLE_ADAPTERS_ON_EXIT"] = c.keep;
        const Outcome r = run({"-n", "1"}, env, [&](pid_t pid) {
            kill(pid, SIGUSR1); // logged, and the daemon goes on
            // Time for SIGUSR1 to be handled by itself, so that the test shows the daemon going on
            // after it and only then being stopped.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(pid, c.sig);
        });
        // The exit status is 255 for all three signals; the signal's own number appears only in
        // the closing line of the user log, for example 15 for SIGTERM.
        EXPECT_EQ(r.status, 255) << c.reason << "\n" << r.output << r.service << r.trace;
        const std::string stop = r.record("TS_STOP_ST");
        EXPECT_NE(stop.find(std::string("Velkaro daemon stopped by: ") + c.reason), std::string::npos) << stop;
        const std::string start = r.record("TS_START_ST");
        const size_t id_at = start.find("Error ID: ");
        ASSERT_NE(id_at, std::string::npos);
        // "Error ID: " is 10 characters long, so this takes the 42 characters after it, the
        // identifier of the start record, and looks for them in the stop record.
        EXPECT_NE(stop.find(start.substr(id_at + 10, 42)), std::string::npos) << "follows from the start record";
        EXPECT_EQ(count(r.service, "Received a request to EXIT. Marking local adapters as disabled."),
                  c.disables ? 1u : 0u)
            << c.keep;
        // The enabled adapters of networks 0 and 3 are disabled in offset order.
        const size_t first = r.service.find("tpsvd[0]: Disabling adapter ");
        const size_t second = r.service.find("tpsvd[3]: Disabling adapter ");
        if (c.disables) {
            EXPECT_NE(first, std::string::npos) << r.service;
            EXPECT_NE(second, std::string::npos) << r.service;
            EXPECT_LT(first, second);
        }
        // The connectivity table went with the communications: its segments too.
        const key_t routes = static_cast<key_t>(atoi(r.field("route_key").c_str()));
        EXPECT_NE(routes, -1);
        // Size 0 without IPC_CREAT only looks the key up, so -1 means that no segment was found
        // under it.
        EXPECT_EQ(shmget(routes, 0, 0), -1) << "route segment left behind";
        if (!c.disables) {
            EXPECT_EQ(r.service.find("Disabling adapter"), std::string::npos);
        }
        EXPECT_NE(r.user.find("All closed...., Exiting with Return Code " + std::to_string(c.sig) + "."),
                  std::string::npos)
            << r.user;
        EXPECT_NE(r.service.find("Caught a signal. Signal number is " + std::to_string(SIGUSR1) + "."),
                  std::string::npos)
            << r.service;
    }
}

TEST_F(Startup, AHangUpAsksForARefreshOnlyWithoutTheController)
{
    // The value goes to TPSV_DOUBLE_SVC: with "0" the start record says the daemon was started by
    // a shell, with "1" by SVC.
    for (const char *svc : {"0", "1"}) {
        const Outcome r = run({"-n", "1"}, {{"TPSV_DOUBLE_DISPATCH", "loop"}, {"TPSV_DOUBLE_SVC", svc},
                                            {"HB_DONT_DISABLE_ADAPTERS_ON_EXIT", "YES"}},
                              [&](pid_t pid) {
                                  kill(pid, SIGHUP);
                                  // The refresh runs at the main thread's next wake-up.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                  // The daemon is in its loop and a hang-up does not end it, so a
                                  // stop signal is needed for the run to finish.
                                  kill(pid, SIGTERM);
                              });
        EXPECT_EQ(r.status, 255) << "a hang-up never ends the daemon";
        // Exactly one call for the one SIGHUP when started from a shell, and none at all under
        // SVC.
        EXPECT_EQ(count(r.trace, "refresh_handler 1\n"), svc[0] == '0' ? 1u : 0u) << svc << "\n" << r.trace;
        // The list read again is the one in force: that is all the refresh does.
        EXPECT_EQ(r.service.find("No need to execute refresh") != std::string::npos, svc[0] == '0') << r.service;
        EXPECT_EQ(r.service.find("2523-300"), std::string::npos) << r.service;
        EXPECT_EQ(r.service.find("Starting daemon refresh."), std::string::npos) << r.service;
        EXPECT_NE(r.record("TS_START_ST").find(svc[0] == '0' ? "started by: shell" : "started by: SVC"),
                  std::string::npos);
    }
}

// The exit path itself, in a child: the reason it records and the status it ends with.
TEST(ExitPath, EveryStatusHasItsReasonAndExitStatus)
{
    // 2, 3 and 15 are named as signals and 64 as SVC; any other status here is written as
    // "Internal" with its number. The positive ones all end as 255. Zero and the negative ones are
    // passed on, and since a process status keeps only the low eight bits, -1 arrives as 255 and
    // -2 as 254.
    const struct {
        int status;
        int exit_status;
        const char *reason;
    } cases[] = {
        {2, 255, "Signal SIGINT"}, {3, 255, "Signal SIGQUIT"}, {15, 255, "Signal SIGTERM"}, {64, 255, "SVC"},
        {5, 255, "Internal 5"},    {-1, 255, "Internal -1"},   {-2, 254, "Internal -2"},    {0, 0, "Internal 0"},
    };
    ZtLogListener listener;
    for (const auto &c : cases) {
        listener.drain();
        // Run in a child because the handler ends its process; it does not come back, so the
        // lambda needs no return statement.
        const int got = in_child([&]() -> int {
            setenv("HB_DONT_DISABLE_ADAPTERS_ON_EXIT", "YES", 1);
            // The child has not gone through start-up, so the error log and the service name that
            // the exit path uses are prepared by hand.
            fc_init_1(FC_LOG);
            strcpy(service_name, "tpsv");
            exit_signal_handler(c.status);
        });
        EXPECT_EQ(got, c.exit_status) << c.status;
        std::string stop;
        // Keeps the last stop record found; with none the text stays empty and the check below
        // fails.
        for (const std::string &r : listener.drain())
            if (r.find("TS_STOP_ST") != std::string::npos)
                stop = r;
        EXPECT_NE(stop.find(std::string("Velkaro daemon stopped by: ") + c.reason), std::string::npos) << stop;
    }
}

} // namespace
