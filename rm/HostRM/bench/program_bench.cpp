// One scan of a process table of 2,000 sleeping children with one monitored program,
// beside procps's pgrep over the same table. Each side is a process started afresh that
// reads the whole table once and matches one command name: ours is this program with
// --scan-once (the program class's scan: the resource hashed, one pass over every
// process's stat and status, the matching pids listed), the peer `pgrep -x NAME`.
// The children run a copy of sleep under a name of this run, so that no other process of
// the machine matches. Alternating rounds; min/median/max of the rounds' medians, the
// processor time a scan and the load average.
//
//   program_bench [--processes N] [--rounds R] [--runs K]
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ProgramMatch.h"
#include "ProgramScan.h"

extern char **environ;

namespace {

class One : public hostrm::ScanProgram {
public:
    explicit One(const char *name) : itsName(name) {}
    const char *scanName() const override { return itsName; }
    void *scanFilter() const override { return nullptr; }
    zt_uint32_t scanFilterMask() const override { return 0; }

protected:
    void reportProcesses() override {}

private:
    const char *itsName;
};

int scanOnce(const char *name)
{
    hostrm::ProgramScan scan;
    One program(name);
    scan.beginMonitoring(&program);
    const zt_array_t *list = program.currentList();
    printf("%u\n", list ? list->element_count : 0);
    scan.endMonitoring(&program);
    return 0;
}

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double childCpu()
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs argv with its output thrown away; the wall seconds it took.
double run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    double t0 = now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        perror(argv[0]);
        exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double t = now() - t0;
    posix_spawn_file_actions_destroy(&fa);
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string loadavg()
{
    char buf[128] = "";
    FILE *f = fopen("/proc/loadavg", "r");
    if (f) {
        if (!fgets(buf, sizeof buf, f))
            buf[0] = '\0';
        fclose(f);
    }
    std::string s(buf);
    size_t cut = 0;
    for (int i = 0; i < 3 && cut != std::string::npos; ++i)
        cut = s.find(' ', cut + 1);
    return s.substr(0, cut);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--scan-once") == 0)
        return scanOnce(argv[2]);
    int processes = 2000, rounds = 5, runs = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--processes") == 0)
            processes = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--runs") == 0)
            runs = atoi(argv[i + 1]);
    }
    if (processes < 1 || rounds < 1 || runs < 1) {
        fprintf(stderr, "usage: program_bench [--processes N] [--rounds R] [--runs K]\n");
        return 2;
    }
    char dir[] = "program_bench.XXXXXX"; // in the working directory
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    std::string name = "pb" + std::to_string(getpid());
    char *cwd = get_current_dir_name();
    std::string copy = std::string(cwd) + "/" + dir + "/" + name;
    free(cwd);
    std::string cp = "cp /bin/sleep " + copy;
    if (system(cp.c_str()) != 0)
        return 1;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(copy.c_str(), name.c_str(), "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    sleep(1); // every child has run exec

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::vector<std::string> ours = {self, "--scan-once", name};
    const std::vector<std::string> peer = {"/usr/bin/pgrep", "-x", name};

    printf("program_bench: %d processes running %s; %d alternating rounds of %d runs a side; load average %s; "
           "%ld processors\n",
           processes, name.c_str(), rounds, runs, loadavg().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<double> oursMed, peerMed;
    double oursCpu = 0, peerCpu = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            bool mine = (r + side) % 2 == 0; // the side that goes first alternates
            std::vector<double> t;
            double c0 = childCpu();
            for (int k = 0; k < runs; ++k)
                t.push_back(run(mine ? ours : peer));
            double c = childCpu() - c0;
            (mine ? oursMed : peerMed).push_back(median(t));
            (mine ? oursCpu : peerCpu) += c;
        }
    }
    auto row = [&](const char *what, std::vector<double> v, double cpu) {
        std::sort(v.begin(), v.end());
        printf("%-5s %8.2f/%8.2f/%8.2f ms a scan (min/median/max of round medians), %7.2f ms cpu a scan\n", what,
               v.front() * 1e3, v[v.size() / 2] * 1e3, v.back() * 1e3, cpu / (rounds * runs) * 1e3);
    };
    row("ours", oursMed, oursCpu);
    row("pgrep", peerMed, peerCpu);
    printf("ratio pgrep/ours of the medians %.2f (above 1: ours is faster); load average at the end %s\n",
           median(peerMed) / median(oursMed), loadavg().c_str());

    for (pid_t pid : children)
        kill(pid, SIGKILL);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    unlink(copy.c_str());
    rmdir(dir);
    return 0;
}
