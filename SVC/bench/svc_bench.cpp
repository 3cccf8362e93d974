// Benchmark of the controller master beside runit's runsv and sv, in one run on a
// harnessed host: status round trips per second from 1 and 8 clients (the status
// commands, svcls and sv, run as processes; and the library's call alone), and the time
// from a subsystem's death to its respawned process, with the ratios. The two take
// turns throughout, so that other work on the machine weighs on both alike. Both
// supervisors run this same program as their service; it tells its start through a FIFO.
//   testhost/zt-testhost --stage build/default/stage -- build/default/SVC/bench/svc_bench
#include <svcctl.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr double kRunSeconds = 2.0; // each status figure, in kRounds turns
constexpr int kRounds = 8;          // turns the two supervisors take, so both see the same load
constexpr int kRespawns = 8;        // deaths measured per supervisor, taking turns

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

int run(const std::vector<std::string> &argv, bool quiet = true)
{
    pid_t p = fork();
    if (p == 0) {
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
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

// Round trips of fn in seconds from clients processes at once.
template <typename Fn> long round_trips(int clients, double seconds, Fn fn)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return 0;
    const int64_t end = now_ns() + static_cast<int64_t>(seconds * 1e9);
    std::vector<pid_t> kids;
    for (int c = 0; c < clients; ++c) {
        pid_t p = fork();
        if (p == 0) {
            long n = 0;
            while (now_ns() < end && fn())
                ++n;
            if (write(pipefd[1], &n, sizeof n) != sizeof n)
                _exit(1);
            _exit(0);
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
    return total;
}

// Round trips per second of ours and of theirs, taking turns.
template <typename A, typename B> void per_second(int clients, A ours, B theirs, double &a, double &b)
{
    long na = 0, nb = 0;
    for (int r = 0; r < kRounds; ++r) {
        na += round_trips(clients, kRunSeconds / kRounds, ours);
        nb += round_trips(clients, kRunSeconds / kRounds, theirs);
    }
    a = na / kRunSeconds;
    b = nb / kRunSeconds;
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

// Milliseconds from each of kRespawns kills to the new process's start, for both
// supervisors in turn.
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
        for (Side &s : sides) {
            if (!s.up)
                continue;
            const int64_t killed = now_ns();
            kill(s.pid, SIGKILL);
            if ((s.up = s.f.next(s.pid, t)))
                s.ms.push_back((t - killed) / 1e6);
        }
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    if (getenv("ZT_TESTHOST") == nullptr) {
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

    printf("status round trips per second (%.0f s each)\n", kRunSeconds);
    printf("%-34s %12s %12s %8s\n", "", "svcmaster", "runsv/sv", "ratio");
    for (int clients : {1, 8}) {
        double ours, theirs;
        per_second(
            clients, [&] { return run({bin + "svcls", "-s", "bench"}) == 0; },
            [&] { return run({"/usr/bin/sv", "status", dir}) == 0; }, ours, theirs);
        char label[64];
        snprintf(label, sizeof label, "command, %d client%s", clients, clients > 1 ? "s" : "");
        printf("%-34s %12.0f %12.0f %8.2f\n", label, ours, theirs, theirs > 0 ? ours / theirs : 0);
    }
    for (int clients : {1, 8}) {
        double ours = round_trips(clients, kRunSeconds, [] {
            char reply[SVCPKTMAX];
            int type = NEWREQUEST;
            svc_socket *h = nullptr;
            do {
                short replen = sizeof reply;
                if (svcstat_r(nullptr, "bench", 0, &replen, reply, &type, &h) != 0)
                    return false;
            } while (type == STATUS_CONTINUED);
            return true;
        }) / kRunSeconds;
        printf("library call svcstat_r, %d client%s %8.0f %12s\n", clients, clients > 1 ? "s" : " ", ours, "-");
    }

    std::vector<double> m, r;
    respawn_times(mf, rf, m, r);
    printf("\nfrom a service's death to its respawned process (median of %d, ms)\n", kRespawns);
    printf("%-34s %12.2f %12.2f %8.2f\n", "respawn", median(m), median(r), median(r) > 0 ? median(m) / median(r) : 0);
    printf("(ratios: svcmaster / runsv; above 1 the master does more round trips, below 1 it respawns sooner)\n");

    kill(runsv, SIGTERM);
    kill(master, SIGTERM);
    waitpid(runsv, nullptr, 0);
    waitpid(master, nullptr, 0);
    return m.size() == kRespawns && r.size() == kRespawns ? 0 : 1;
}
