// Benchmark of the controller master beside runit's runsv and sv, in one run on a
// harnessed host: status round trips per second (the status commands as processes, and
// the library's call beside the bare datagram exchange it is made of), and the time from
// a service's death to its respawned process. The two sides take turns, round after
// round (zt_bench.h), so that other work on the machine weighs on both alike; every
// figure is the min/median/max of its rounds, each ratio that of the medians. Both
// supervisors run this same program as their service; it tells its start through a
// FIFO.
//   testhost/zt-testhost --stage build/default/stage -- build/default/SVC/bench/svc_bench
#include <svcctl.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "zt_bench.h"
#include "zt_harness.h"

namespace {

constexpr int kRounds = 7;            // turns each side takes
constexpr int kRespawns = 15;         // kills of each side's service, taken in turn
constexpr double kRoundSeconds = 0.5; // one side's share of a round
constexpr const char *kEcho = "/tmp/svcbench-echo";

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The service: reports "pid start-ns" on the FIFO and waits to be killed.
int service(const char *fifo)
{
    const int64_t t = now_ns();
    int fd = open(fifo, O_WRONLY);
    if (fd < 0)
        return 1;
    char line[64];
    int n = snprintf(line, sizeof line, "%d %lld\n", static_cast<int>(getpid()), static_cast<long long>(t));
    if (write(fd, line, static_cast<size_t>(n)) != n)
        return 1;
    close(fd);
    for (;;)
        pause();
}

int run(const std::vector<std::string> &argv)
{
    pid_t p = fork();
    if (p == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> av;
        for (const std::string &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// Round trips per second of fn from clients processes at once, for one round.
double per_second(int clients, const std::function<bool()> &fn)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return 0;
    const int64_t start = now_ns(), end = start + static_cast<int64_t>(kRoundSeconds * 1e9);
    std::vector<pid_t> kids;
    fflush(nullptr);
    for (int c = 0; c < clients; ++c) {
        pid_t p = fork();
        if (p == 0) {
            long n = 0;
            while (now_ns() < end && fn())
                ++n;
            // exit, as a program ends: what it keeps (a socket file) goes with it.
            exit(write(pipefd[1], &n, sizeof n) == sizeof n ? 0 : 1);
        }
        kids.push_back(p);
    }
    close(pipefd[1]);
    long total = 0, n;
    while (read(pipefd[0], &n, sizeof n) == sizeof n)
        total += n;
    close(pipefd[0]);
    for (pid_t p : kids)
        waitpid(p, nullptr, 0);
    return total / ((now_ns() - start) / 1e9);
}

// One line of round trips per second: each side's rounds taken in turn.
void compare(const char *what, int clients, const std::function<bool()> &ours, const std::function<bool()> &theirs)
{
    const zt::bench::Pair p = zt::bench::alternate(
        [&](int side, double) { return per_second(clients, side == 0 ? ours : theirs); }, kRounds, kRoundSeconds);
    zt::bench::print_row(what, p, "round trips/s");
}

// The echo peer of the datagram floor: for each request, two datagrams of the sizes of
// the master's status reply for one subsystem (the heading and one entry, then the end).
pid_t start_echo()
{
    unlink(kEcho);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, kEcho);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
        return -1;
    pid_t p = fork();
    if (p == 0) {
        char buf[8192], first[118 + 200] = {}, last[118] = {};
        for (;;) {
            struct sockaddr_un from;
            socklen_t fl = sizeof from;
            if (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &fl) < 0)
                continue;
            sendto(fd, first, sizeof first, 0, reinterpret_cast<struct sockaddr *>(&from), fl);
            sendto(fd, last, sizeof last, 0, reinterpret_cast<struct sockaddr *>(&from), fl);
        }
    }
    close(fd);
    return p;
}

// One request to the echo peer and its two replies, on fd (bound).
bool echo_exchange(int fd)
{
    struct sockaddr_un to = {};
    to.sun_family = AF_UNIX;
    strcpy(to.sun_path, kEcho);
    char req[44] = {}, buf[8192];
    if (sendto(fd, req, sizeof req, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != sizeof req)
        return false;
    return recv(fd, buf, sizeof buf, 0) > 0 && recv(fd, buf, sizeof buf, 0) > 0;
}

int bind_new(struct sockaddr_un &me)
{
    static unsigned serial = 0;
    me = {};
    me.sun_family = AF_UNIX;
    snprintf(me.sun_path, sizeof me.sun_path, "/tmp/svcbench-%d-%u", static_cast<int>(getpid()), ++serial);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&me), sizeof me) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool floor_new_socket()
{
    struct sockaddr_un me;
    int fd = bind_new(me);
    if (fd < 0)
        return false;
    bool ok = echo_exchange(fd);
    close(fd);
    unlink(me.sun_path);
    return ok;
}

struct sockaddr_un one_socket;

bool floor_one_socket()
{
    static int fd = -1;
    if (fd < 0) {
        if ((fd = bind_new(one_socket)) < 0)
            return false;
        atexit([] { unlink(one_socket.sun_path); });
    }
    return echo_exchange(fd);
}

bool library_status()
{
    char reply[SVCPKTMAX];
    int type = NEWREQUEST;
    svc_socket *h = nullptr;
    do {
        short replen = sizeof reply;
        if (svcstat_r(nullptr, "bench", 0, &replen, reply, &type, &h) != 0)
            return false;
    } while (type == STATUS_CONTINUED);
    return true;
}

// A FIFO whose read end we hold, so a service's open never blocks.
struct Fifo {
    std::string path;
    int fd = -1;
    explicit Fifo(std::string p) : path(std::move(p))
    {
        unlink(path.c_str());
        mkfifo(path.c_str(), 0666);
        fd = open(path.c_str(), O_RDWR);
    }
    // The next "pid ns" line within 10 s.
    bool next(pid_t &pid, int64_t &ns)
    {
        std::string line;
        char c;
        const int64_t end = now_ns() + 10 * int64_t(1000000000);
        while (now_ns() < end) {
            if (read(fd, &c, 1) != 1)
                return false;
            if (c == '\n')
                break;
            line += c;
        }
        long long t;
        int p;
        if (sscanf(line.c_str(), "%d %lld", &p, &t) != 2)
            return false;
        pid = p;
        ns = t;
        return true;
    }
};

// Milliseconds from a kill to the new process's start, for both supervisors in turn.
void respawn_times(Fifo &fa, Fifo &fb, std::vector<double> &ma, std::vector<double> &mb)
{
    struct Side {
        Fifo &f;
        std::vector<double> &ms;
        pid_t pid = 0;
        bool up = false;
    } sides[2] = {{fa, ma}, {fb, mb}};
    int64_t t;
    for (Side &s : sides)
        s.up = s.f.next(s.pid, t);
    for (int i = 0; i < kRespawns; ++i) {
        // Both supervisors hold back a service that ran too briefly: wait past that.
        usleep(1150000);
        for (int k = 0; k < 2; ++k) {
            Side &s = sides[(i + k) % 2];
            if (!s.up)
                continue;
            const int64_t killed = now_ns();
            kill(s.pid, SIGKILL);
            if ((s.up = s.f.next(s.pid, t)))
                s.ms.push_back((t - killed) / 1e6);
        }
    }
}

void prepare_host()
{
    for (const char *d : {"/dev/SVC", "/var/adm/SVC", "/dev/.SVC-unix"})
        umount2(d, MNT_DETACH);
    rmdir("/dev/SVC");
    mkdir("/etc/svcdb", 0755);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--child") == 0)
        return service(argv[2]);
    if (strcmp(argv[0], "./run") == 0)
        return service("./fifo");
    if (!zt::in_harness()) {
        fprintf(stderr, "svc_bench runs on a harnessed host: testhost/zt-testhost --stage build/default/stage -- %s\n",
                argv[0]);
        return 2;
    }
    char self[4096];
    ssize_t sl = readlink("/proc/self/exe", self, sizeof self - 1);
    if (sl <= 0)
        return 2;
    self[sl] = '\0';
    prepare_host();
    const std::string bin = "/usr/sbin/kestiv/bin/";
    const std::string load_before = zt::bench::load_average();

    // The master, as init starts it, and a respawning subsystem of this program.
    pid_t master = fork();
    if (master == 0) {
        execl("/sbin/svcmaster", "/sbin/svcmaster", static_cast<char *>(nullptr));
        _exit(127);
    }
    while (!is_active_svcmaster())
        usleep(10000);
    Fifo mf("/tmp/bench-master.fifo");
    run({bin + "svcadd", "-s", "bench", "-p", self, "-a", "--child " + mf.path, "-u", "root", "-R", "-w", "1", "-i",
         "/dev/null", "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"});
    run({bin + "svcup", "-s", "bench"});

    // runsv with the same program as ./run.
    mkdir("/tmp/runit", 0755);
    const std::string dir = "/tmp/runit/bench";
    mkdir(dir.c_str(), 0755);
    unlink((dir + "/run").c_str());
    if (symlink(self, (dir + "/run").c_str()) != 0)
        return 2;
    Fifo rf(dir + "/fifo");
    pid_t runsv = fork();
    if (runsv == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execl("/usr/bin/runsv", "runsv", dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && run({"/usr/bin/sv", "status", dir}) != 0; ++i)
        usleep(10000);
    pid_t echo = start_echo();

    printf("svcmaster beside runit, %d rounds of %.1f s a side taken in turn (%d respawns each);\n"
           "min/median/max of the rounds\n",
           kRounds, kRoundSeconds, kRespawns);
    printf("load average at the start: %s\n\n", load_before.c_str());
    printf("What each side does:\n"
           "  svcls -s bench    a process: asks svcmaster on a local datagram socket, prints the status line\n"
           "  sv status DIR     a process: reads the status file runsv keeps (runsv itself is not asked)\n"
           "  svcstat_r         in one process: one status request to svcmaster, its two reply packets\n"
           "  floor, new socket in one process: socket, bind, one datagram to an echo process that answers\n"
           "                    with two of the master's sizes (318 and 118 bytes), both read, close, unlink\n"
           "  floor, one socket the same exchange on one socket bound once\n"
           "  respawn           SIGKILL of the service to the first lines of its new process's main\n"
           "                    (the same program under both; each holds back a service that ran < 1 s,\n"
           "                    so the kills are 1.15 s apart)\n"
           "The number after a comparison is how many client processes ask at once.\n\n");
    printf("%-32s %28s %28s %7s\n", "", "svcmaster min/median/max", "peer min/median/max", "ratio");
    for (int clients : {1, 8}) {
        char label[64];
        snprintf(label, sizeof label, "svcls -s | sv status, %d", clients);
        compare(
            label, clients, [&] { return run({bin + "svcls", "-s", "bench"}) == 0; },
            [&] { return run({"/usr/bin/sv", "status", dir}) == 0; });
    }
    for (int clients : {1, 8}) {
        char label[64];
        snprintf(label, sizeof label, "svcstat_r | floor new socket, %d", clients);
        compare(label, clients, library_status, floor_new_socket);
        snprintf(label, sizeof label, "svcstat_r | floor one socket, %d", clients);
        compare(label, clients, library_status, floor_one_socket);
    }

    std::vector<double> m, r;
    respawn_times(mf, rf, m, r);
    zt::bench::Pair respawn;
    // In microseconds, for the table's one decimal.
    for (double &v : m)
        v *= 1000;
    for (double &v : r)
        v *= 1000;
    respawn.ours = zt::bench::stats(m);
    respawn.theirs = zt::bench::stats(r);
    zt::bench::print_row("respawn | runsv", respawn, "us");
    zt::bench::print_footer();
    printf("(round trips: above 1 svcmaster does more; respawn: below 1 it respawns sooner)\n");

    kill(echo, SIGKILL);
    kill(runsv, SIGTERM);
    kill(master, SIGTERM);
    waitpid(echo, nullptr, 0);
    waitpid(runsv, nullptr, 0);
    waitpid(master, nullptr, 0);
    unlink(kEcho);
    return static_cast<int>(m.size()) == kRespawns && static_cast<int>(r.size()) == kRespawns ? 0 : 1;
}
