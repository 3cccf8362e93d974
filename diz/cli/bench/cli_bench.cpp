// cli_bench [--rounds N] [--runs N] [--sizes N,N...]: the DIZ command-line tools beside
// net-snmp's, in alternating rounds (testhost/include/zt_bench.h). Run as root on a node
// of tools/run, which it sets up itself (tools/run -- build/default/diz/cli/bench/cli_bench):
// testrm's definition copied, its resources written, resmond started by tools/run
// --resmond with its message trace, and Debian's snmpd in the foreground on 127.0.0.1
// with a configuration of its own (community public). Rows:
//   - one command run: `resquery -r "<R1's handle>::Name"` (a process, a session with the
//     local resmond, the class query, the persistent attribute definitions, one query by
//     handle answered by testrm) beside `snmpget -v2c -c public 127.0.0.1 sysName.0` (a
//     process, net-snmp's client library and the MIBs it finds, one GET answered by
//     snmpd; the scalar by its number, 1.3.6.1.2.1.1.5.0, as Debian ships no SNMPv2-MIB):
//     N rounds of `--runs` runs a side, the milliseconds of a run, and the processor
//     time a run costs the command and the daemons that answer it;
//   - a listing: `resquery -s 'TestClass::' -a Name::Value` over each size of testrm's
//     resources (its control line "count N"): microseconds per resource, and the
//     definition queries the run sent (resmond's message trace, codes 16 to 18).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zt_bench.h"

namespace {

using namespace zt::bench;
using Clock = std::chrono::steady_clock;

int usage()
{
    fprintf(stderr, "usage: cli_bench [--rounds N] [--runs N] [--sizes N,N...]   (as root on a node of tools/run)\n");
    return 2;
}

[[noreturn]] void die(const std::string &why)
{
    fprintf(stderr, "cli_bench: %s\n", why.c_str());
    exit(1);
}

// Runs argv with its output to `out` (null: /dev/null); its exit status, -1 when it
// did not exit.
int run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out != nullptr ? fds[1] : null, 1);
        dup2(null, 2);
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    if (out != nullptr) {
        close(fds[1]);
        char buf[65536];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out->append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

double cpu_of_children()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The processor time of a process's threads so far, in seconds, from their schedstat
// (nanoseconds; 0 when it is gone).
double cpu_of(pid_t pid)
{
    double total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (f >> ns)
            total += ns / 1e9;
    }
    closedir(d);
    return total;
}

// The first process whose command line starts with `name` (its last path component).
pid_t find_process(const std::string &name)
{
    for (int pid = 2; pid < 1 << 22; ++pid) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
        if (!f)
            continue;
        std::string argv0;
        std::getline(f, argv0, '\0');
        const size_t slash = argv0.rfind('/');
        if ((slash == std::string::npos ? argv0 : argv0.substr(slash + 1)) == name)
            return pid;
        if (pid > 65536 && argv0.empty())
            break;
    }
    return -1;
}

// One line to testrm's control socket; true when it answers "ok".
bool control(const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/run/testrm.ctl");
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    const std::string l = line + "\n";
    bool ok = write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    std::string answer;
    char c;
    while (ok && read(fd, &c, 1) == 1 && c != '\n')
        answer += c;
    close(fd);
    return ok && answer == "ok";
}

bool wait_for(const std::function<bool()> &cond, int seconds)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

const char *kTrace = "/var/zt/IW/log/mc/msgtrace";

off_t trace_size()
{
    struct stat st{};
    return stat(kTrace, &st) == 0 ? st.st_size : 0;
}

// The definition queries (codes 16, 17, 18) in the message trace from byte `from` on.
std::string definition_queries(off_t from)
{
    std::string out;
    run({"python3", std::string(ZT_SOURCE_DIR) + "/diz/mcdaemon/tests/msgtrace.py", "--commands", "--from",
         std::to_string(from), kTrace},
        &out);
    int n[3] = {0, 0, 0};
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        const long code = strtol(l.c_str(), nullptr, 10);
        if (code >= 16 && code <= 18)
            ++n[code - 16];
    }
    char buf[96];
    snprintf(buf, sizeof buf, "class %d, persistent attributes %d, dynamic attributes %d", n[0], n[1], n[2]);
    return buf;
}

pid_t start_snmpd(const std::string &dir)
{
    const std::string conf = dir + "/snmpd.conf";
    std::ofstream(conf) << "agentAddress udp:127.0.0.1:161\n"
                        << "rocommunity public 127.0.0.1\n"
                        << "sysName node1\nsysLocation bench\nsysContact bench\n"
                        << "dontLogTCPWrappersConnects yes\n";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/sbin/snmpd", "snmpd", "-f", "-C", "-c", conf.c_str(), "-Lf", (dir + "/snmpd.log").c_str(), "-p",
              (dir + "/snmpd.pid").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5, runs = 50;
    std::vector<int> sizes = {1000, 10000};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--rounds" || a == "--runs" || a == "--sizes") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--sizes") {
                sizes.clear();
                std::istringstream in(v);
                for (std::string s; std::getline(in, s, ',');)
                    sizes.push_back(atoi(s.c_str()));
            } else {
                (a == "--rounds" ? rounds : runs) = atoi(v.c_str());
            }
        } else {
            return usage();
        }
    }
    if (rounds < 1 || runs < 1 || getuid() != 0 || access("/dev/SVC", F_OK) != 0)
        return usage();
    signal(SIGPIPE, SIG_IGN);

    // testrm under resmond, as a node of tools/run starts them.
    mkdir("/usr/sbin/kestiv/cfg/rmdefs", 0755);
    mkdir("/var/zt/cfg", 0755);
    if (run({"cp", "/usr/lib/zt-test/cdb/TestRM.mdef", "/usr/sbin/kestiv/cfg/rmdefs/"}) != 0)
        die("no /usr/lib/zt-test/cdb/TestRM.mdef (the test stage)");
    std::ofstream("/var/zt/cfg/testrm.resources") << "R1 5\nR2 7\n";
    setenv("RESMOND_ARGS", "-d msgs=1", 1);
    if (run({std::string(ZT_SOURCE_DIR) + "/tools/run", "--resmond"}) != 0)
        die("tools/run --resmond failed");
    if (!wait_for([] { return access("/run/testrm.ctl", F_OK) == 0; }, 30))
        die("testrm did not start");
    std::string handle;
    if (run({"resquery", "-s", "TestClass::Name==\"R1\""}, &handle) != 0 || handle.size() < 2)
        die("no handle of R1");
    handle.pop_back();
    const pid_t resmond = find_process("resmond"), testrm = find_process("testrm");

    char dir[] = "/tmp/cli_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        die("mkdtemp");
    const pid_t snmpd = start_snmpd(dir);
    const std::vector<std::string> ours = {"resquery", "-r", handle + "::Name"},
                                   theirs = {"snmpget", "-v2c", "-c", "public", "127.0.0.1", "1.3.6.1.2.1.1.5.0"};
    if (!wait_for([&] { return run(theirs) == 0; }, 60)) {
        kill(snmpd, SIGTERM);
        die(std::string("snmpd does not answer snmpget (its log: ") + dir + "/snmpd.log)");
    }
    std::string a, b;
    run(ours, &a);
    run(theirs, &b);
    printf("ours:   %s -> %s", (ours[0] + " " + ours[1] + " \"" + ours[2] + "\"").c_str(), a.c_str());
    printf("theirs: snmpget -v2c -c public 127.0.0.1 1.3.6.1.2.1.1.5.0 -> %s", b.c_str());

    // One command run, the two sides alternating.
    const std::string load_before = load_average();
    double cpu_client[2] = {0, 0}, cpu_server[2] = {0, 0};
    int failures = 0;
    const Pair p = alternate(
        [&](int side, double) {
            const std::vector<std::string> &argv = side == 0 ? ours : theirs;
            const double c0 = cpu_of_children();
            const double s0 = side == 0 ? cpu_of(resmond) + cpu_of(testrm) : cpu_of(snmpd);
            const auto t0 = Clock::now();
            for (int i = 0; i < runs; ++i)
                failures += run(argv) != 0;
            const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
            cpu_client[side] += cpu_of_children() - c0;
            cpu_server[side] += (side == 0 ? cpu_of(resmond) + cpu_of(testrm) : cpu_of(snmpd)) - s0;
            return runs / secs;
        },
        rounds);
    const double n = double(rounds) * runs;
    printf("\n%d alternating rounds of %d runs a side; load average before %s\n", rounds, runs, load_before.c_str());
    printf("%-34s %26s %26s %7s\n", "", "resquery min/median/max", "snmpget min/median/max", "ratio");
    // Rates to milliseconds a run: the slowest round's is the highest time.
    auto ms = [](const Stats &r) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f", 1000 / r.max, 1000 / r.median, 1000 / r.min);
        return std::string(buf);
    };
    printf("%-34s %26s %26s %7.2f\n", "one run, ms", ms(p.ours).c_str(), ms(p.theirs).c_str(), p.ratio());
    printf("%-34s %26.3f %26.3f\n", "processor a run, command, ms", 1000 * cpu_client[0] / n, 1000 * cpu_client[1] / n);
    printf("%-34s %26.3f %26.3f\n", "processor a run, daemons, ms", 1000 * cpu_server[0] / n, 1000 * cpu_server[1] / n);
    printf("(ratio: snmpget's median time over resquery's; above 1 resquery is faster; failed runs %d)\n", failures);

    // Listings over more resources.
    printf("\n%-34s %12s %12s %12s  %s\n", "resquery -s TestClass:: -a Name::Value", "min", "median", "max",
           "definition queries of a run");
    for (int size : sizes) {
        if (!control("count " + std::to_string(size)))
            die("testrm: count " + std::to_string(size));
        std::vector<double> per;
        std::string queries;
        for (int r = 0; r < rounds; ++r) {
            const off_t from = trace_size();
            std::string out;
            const auto t0 = Clock::now();
            const int rc = run({"resquery", "-s", "TestClass::", "-a", "Name::Value"}, &out);
            const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
            const long lines = std::count(out.begin(), out.end(), '\n');
            if (rc != 0 || lines != size)
                die("the listing of " + std::to_string(size) + " resources: status " + std::to_string(rc) + ", " +
                    std::to_string(lines) + " lines");
            per.push_back(1e6 * secs / size);
            if (r == 0)
                queries = definition_queries(from);
        }
        const Stats s = stats(per);
        char name[64];
        snprintf(name, sizeof name, "%d resources, us a resource", size);
        printf("%-34s %12.1f %12.1f %12.1f  %s\n", name, s.min, s.median, s.max, queries.c_str());
    }
    printf("load average at the end %s\n", load_average().c_str());
    kill(snmpd, SIGTERM);
    waitpid(snmpd, nullptr, 0);
    run({"rm", "-rf", dir});
    return failures == 0 ? 0 : 1;
}
