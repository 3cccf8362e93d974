// Commands per second through the command runner beside posix_spawn, in one run: each
// starts /bin/echo with its output captured, reads it to the end and waits for the
// process. The sides take turns in every round; min/median/max over the rounds, and the
// runner's rate against the posix_spawn peer that does the same work, round by round.
//
// What CCommand does more than a bare posix_spawn with a pipe: it splits the command
// into words; starts it with every signal at its default and none blocked, standard
// input on /dev/null; captures output and error on pipes read together; converts what
// it reads from the command's code set to UTF-8; and runs the command as the grandchild
// of a helper process (made by clone, with no exit signal), which waits for it and
// reports its number and end through a pipe, so that a daemon's own reaper never takes
// its status. runUserCommand also switches to a named user (groups, identity, home,
// login shell); that is not measured here (it needs root and a user).
//
// The "as CCommand" peer does all of that which posix_spawn can: default signals and an
// empty mask, /dev/null input, both streams on pipes read together through poll, and the
// same conversion with iconv. It cannot put a helper process between (the command is the
// caller's child) or switch users.
//   cmd_bench [commands per side and round] [rounds]   (default 200, 7)
#include <CCommand.h>
#include <zt_bench.h>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char **environ;

namespace {

class Quiet final : public kestiv_base::CCommand {
public:
    Quiet() : CCommand(4096) {}
    void outputCapture(char *, int length, char *, int errorLength) override { bytes += length + errorLength; }
    long bytes = 0;
};

// Commands per second of n runs of fn.
double rate(int n, const std::function<void()> &fn)
{
    return n / zt::bench::seconds([&] {
               for (int i = 0; i < n; ++i)
                   fn();
           });
}

void runner(Quiet &q, unsigned int capture)
{
    int code = -1;
    q.runCommandWait("/bin/echo hello", nullptr, &code, capture);
    if (code != 0)
        std::abort();
}

void wait_ok(pid_t pid)
{
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

char g_echo[] = "echo", g_hello[] = "hello";
char *g_argv[] = {g_echo, g_hello, nullptr};

// posix_spawn with standard output on a pipe, read to the end: the floor.
void bare_spawn()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    pid_t pid;
    if (posix_spawn(&pid, "/bin/echo", &fa, nullptr, g_argv, environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    char buf[4096];
    while (read(p[0], buf, sizeof buf) > 0) {
    }
    close(p[0]);
    wait_ok(pid);
}

// posix_spawn doing what CCommand does where it can.
class LikeRunner {
public:
    LikeRunner()
    {
        setlocale(LC_CTYPE, "");
        conv_ = iconv_open("UTF-8", nl_langinfo(CODESET));
        if (conv_ == reinterpret_cast<iconv_t>(-1))
            std::abort();
        sigfillset(&all_);
        sigemptyset(&none_);
    }
    ~LikeRunner() { iconv_close(conv_); }

    void run()
    {
        // The words of the command, split as the runner splits them.
        const std::string command = "/bin/echo hello";
        std::string words[2] = {command.substr(0, command.find(' ')), command.substr(command.find(' ') + 1)};
        char *argv[] = {words[0].data(), words[1].data(), nullptr};
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setsigdefault(&at, &all_);
        posix_spawnattr_setsigmask(&at, &none_);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, &at, argv, environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        close(out[1]);
        close(err[1]);
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0)
                std::abort();
            for (pollfd &f : fds) {
                if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096], utf8[4 * sizeof buf];
                const ssize_t n = read(f.fd, buf, sizeof buf);
                if (n <= 0) {
                    close(f.fd);
                    f.fd = -1;
                    --open;
                    continue;
                }
                char *in = buf, *to = utf8;
                size_t left = static_cast<size_t>(n), room = sizeof utf8;
                iconv(conv_, &in, &left, &to, &room);
                bytes += static_cast<long>(to - utf8);
            }
        }
        wait_ok(pid);
    }
    long bytes = 0;

private:
    iconv_t conv_;
    sigset_t all_, none_;
};

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (n < 1 || rounds < 5) {
        std::fprintf(stderr, "usage: cmd_bench [commands per side and round] [rounds, at least 5]\n");
        return 2;
    }
    Quiet q;
    LikeRunner like;
    std::vector<zt::bench::Side> sides = {
        {"posix_spawn, output on a pipe", [&] { return rate(n, bare_spawn); }, {}},
        {"posix_spawn as CCommand (no helper)", [&] { return rate(n, [&] { like.run(); }); }, {}},
        {"CCommand, output and error captured", [&] { return rate(n, [&] { runner(q, 3); }); }, {}},
        {"CCommand, output captured", [&] { return rate(n, [&] { runner(q, 1); }); }, {}},
        {"CCommand, nothing captured", [&] { return rate(n, [&] { runner(q, 0); }); }, {}},
    };
    // Warm everything up (page cache, the converters' tables) before measuring.
    for (zt::bench::Side &s : sides)
        s.measure();
    printf("load average %s\n", zt::bench::load_average().c_str());
    zt::bench::alternate_sides(sides, rounds);
    std::printf("Commands per second (/bin/echo hello), %d of each a round, %d rounds\n", n, rounds);
    zt::bench::print_heading(44);
    for (const zt::bench::Side &s : sides)
        zt::bench::print_side(44, s, "/s");
    zt::bench::print_stats(44, "CCommand (both captured) / as CCommand",
                            zt::bench::stats(zt::bench::per_round(sides[2], sides[1])), "times");
    zt::bench::print_stats(44, "CCommand (output captured) / bare",
                            zt::bench::stats(zt::bench::per_round(sides[3], sides[0])), "times");
    zt::bench::print_footer();
    return 0;
}
