// Commands per second through the command runner beside posix_spawn with a pipe, in one
// run: each starts /bin/echo with its standard output on a pipe, reads it to the end and
// waits for the process. The runner also converts what it reads and goes through its
// helper process; posix_spawn does neither. The kinds take turns in ten rounds, so that
// a change in the machine's load falls on all of them alike.
//   cmd_bench [commands]   (default 2000 of each)
#include <CCommand.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char **environ;

namespace {

class Quiet final : public kestiv_base::CCommand {
public:
    Quiet() : CCommand(4096) {}
    void outputCapture(char *, int length, char *, int) override { bytes += length; }
    long bytes = 0;
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each returns the seconds that n commands took.
double runner(int n, unsigned int capture)
{
    static Quiet q;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        int code = -1;
        q.runCommandWait("/bin/echo hello", nullptr, &code, capture);
        if (code != 0)
            std::abort();
    }
    return seconds(start);
}

double spawn(int n)
{
    const auto start = std::chrono::steady_clock::now();
    char echo[] = "echo", hello[] = "hello";
    char *argv[] = {echo, hello, nullptr};
    for (int i = 0; i < n; ++i) {
        int p[2];
        if (pipe(p) != 0)
            std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        posix_spawn_file_actions_addclose(&fa, p[1]);
        pid_t pid;
        if (posix_spawn(&pid, "/bin/echo", &fa, nullptr, argv, environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        char buf[4096];
        while (read(p[0], buf, sizeof buf) > 0) {
        }
        close(p[0]);
        int status;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
    }
    return seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = 10, each = n / rounds > 0 ? n / rounds : 1;
    // Warm both up (page cache, the converter's tables) before measuring.
    runner(50, 1);
    spawn(50);
    double ts = 0, t1 = 0, t3 = 0, t0 = 0;
    for (int r = 0; r < rounds; ++r) {
        ts += spawn(each);
        t1 += runner(each, 1);
        t3 += runner(each, 3);
        t0 += runner(each, 0);
    }
    const double total = double(each) * rounds;
    const double s = total / ts, r1 = total / t1, r3 = total / t3, r0 = total / t0;
    std::printf("Commands per second (/bin/echo hello, %d each)\n", each * rounds);
    std::printf("  %-44s %9.0f\n", "posix_spawn, standard output on a pipe", s);
    std::printf("  %-44s %9.0f  %.2f\n", "CCommand, standard output captured", r1, r1 / s);
    std::printf("  %-44s %9.0f  %.2f\n", "CCommand, standard output and error captured", r3, r3 / s);
    std::printf("  %-44s %9.0f  %.2f\n", "CCommand, nothing captured", r0, r0 / s);
    return 0;
}
