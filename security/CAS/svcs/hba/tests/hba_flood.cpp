// Load on host-based authentication through a local authd: one user floods it with
// 'acqc'+'auth' round trips from many clients while another user, with a few clients,
// goes on authenticating; each user's answers and refusals per second are printed side by
// side with the load average. Every accepted credential stays in the daemon's replay cache
// for its 300 s, so the flooder soon holds its share of the cache and is refused; the
// other user must not be. It starts its own authd, so run it as root on a harnessed host
// with a private network (README):
//   hba_flood [--seconds N] [--until N] [--flooders N] [--others N] [--cache N] [--rsa512]
//             [--every S] [--workers N]
// --until N ends the run once the other user has had N answers after the flooder's first
// refusal (the tests' short form); --seconds bounds the run either way (default 120).
// The last line sums it up for a test to read:
//   summary flooder ok=N refused=N failed=N other ok=N refused=N failed=N after=N
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hba_local.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kWork = "/tmp/hba_flood";

// What one user's clients saw, shared with the parent (an anonymous shared mapping made
// before the fork).
struct Tally {
    std::atomic<long> ok{0}, refused{0}, failed{0};
};
struct Shared {
    Tally user[2];
    std::atomic<bool> stop{false};
};

struct Options {
    double seconds = 120, every = 1;
    long until = 0;
    int flooders = 56, others = 8, workers = 32;
    long cache = 0; // the daemon's default
    bool rsa512 = false;
};

uid_t user_id(const char *name)
{
    if (getpwnam(name) == nullptr)
        system((std::string("useradd -M -U -s /bin/sh ") + name + " >/dev/null 2>&1").c_str());
    const passwd *pw = getpwnam(name);
    return pw != nullptr ? pw->pw_uid : uid_t(-1);
}

// One user's clients, in a process of that user: credentials for itself on this host,
// then their check, over and over.
[[noreturn]] void clients(const char *name, const std::string &host, int count, Tally *tally,
                          const std::atomic<bool> *stop)
{
    const passwd *pw = getpwnam(name);
    if (pw == nullptr || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
        setuid(pw->pw_uid) != 0)
        _exit(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&] {
            while (!*stop) {
                const int rc = hbalocal::round_trip(name, host);
                ++(rc == 0 ? tally->ok : rc == 13 ? tally->refused : tally->failed); // 13: refused
            }
        });
    for (std::thread &th : threads)
        th.join();
    _exit(0);
}

double load_average()
{
    double l = -1;
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf", &l) != 1)
            l = -1;
        fclose(f);
    }
    return l;
}

bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rsa512") {
            o->rsa512 = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const double v = atof(argv[++i]);
        if (a == "--seconds")
            o->seconds = v;
        else if (a == "--every")
            o->every = v;
        else if (a == "--until" || a == "--cache")
            (a == "--until" ? o->until : o->cache) = long(v);
        else if (a == "--flooders" || a == "--others" || a == "--workers")
            (a == "--flooders" ? o->flooders : a == "--others" ? o->others : o->workers) = int(v);
        else
            return false;
    }
    return o->seconds > 0 && o->every > 0 && o->flooders > 0 && o->others > 0 && o->workers > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "usage: hba_flood [--seconds N] [--until N] [--flooders N] [--others N] "
                        "[--cache N] [--rsa512] [--every S] [--workers N]\n");
        return 2;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "hba_flood: run it as root on a harnessed host (see README)\n");
        return 2;
    }
    const char *names[2] = {"hbaflood", "hbaother"};
    for (const char *n : names)
        if (user_id(n) == uid_t(-1)) {
            fprintf(stderr, "hba_flood: cannot make the user %s\n", n);
            return 1;
        }
    mkdir(kWork, 0700);
    system("mkdir -p /var/zt/cfg /var/zt/IW/soc /var/zt/IW/run");
    const std::string host = hbalocal::local_host();
    const std::string cfg = std::string(kWork) + "/authd.cfg";
    {
        std::ofstream out(cfg);
        // Workers for every client from the start: the pool would otherwise grow by one a
        // dispatcher wake-up while the first figures are taken.
        out << "MINTHREADS = " << o.workers << "\nMAXTHREADS = " << o.workers
            << "\nRQUEUESIZE = 256\nHBA_KEYGEN_METHOD = " << (o.rsa512 ? "RSA512" : "RSA1024") << "\n";
        if (o.cache > 0)
            out << "HBA_REPLAY_CACHE = " << o.cache << "\n";
    }
    const pid_t authd = fork();
    if (authd == 0) {
        setenv("ZT_CAS_CONFIG", cfg.c_str(), 1);
        execl("/usr/sbin/kestiv/bin/authd", "authd", "-b", nullptr);
        _exit(127);
    }
    if (!hbalocal::wait_for(hbalocal::kSocket)) {
        fprintf(stderr, "hba_flood: authd did not start\n");
        return 1;
    }
    if (!hbalocal::name_this_host(host, "hba_flood")) {
        kill(authd, SIGTERM);
        return 1;
    }

    void *area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return 1;
    auto *shared = new (area) Shared;
    pid_t kids[2];
    const int counts[2] = {o.flooders, o.others};
    for (int u = 0; u < 2; ++u)
        if ((kids[u] = fork()) == 0)
            clients(names[u], host, counts[u], &shared->user[u], &shared->stop);

    printf("'acqc'+'auth' round trips through authd (%s host keys, %d workers, replay cache %s),\n"
           "%d clients of %s beside %d of %s, per second over each %.1f s\n",
           o.rsa512 ? "RSA-512" : "RSA-1024", o.workers,
           o.cache > 0 ? std::to_string(o.cache).c_str() : "of the default size", o.flooders,
           names[0], o.others, names[1], o.every);
    printf("%8s  %12s %12s %10s  %12s %12s %10s  %6s\n", "seconds", "flooder ok", "refused",
           "failed", "other ok", "refused", "failed", "load");
    const auto start = Clock::now();
    auto last = start;
    long before[2][3] = {};
    long mark = -1; // the other user's answers at the flooder's first refusal
    bool done = false;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const Tally &f = shared->user[0], &other = shared->user[1];
        if (mark < 0 && f.refused > 0)
            mark = other.ok;
        done = elapsed >= o.seconds || (o.until > 0 && mark >= 0 && other.ok - mark >= o.until);
        const double span = std::chrono::duration<double>(now - last).count();
        if (span < o.every && !done)
            continue;
        long figures[2][3];
        for (int u = 0; u < 2; ++u) {
            const long v[3] = {shared->user[u].ok, shared->user[u].refused, shared->user[u].failed};
            for (int k = 0; k < 3; ++k) {
                figures[u][k] = v[k] - before[u][k];
                before[u][k] = v[k];
            }
        }
        printf("%8.1f  %12.0f %12.0f %10.0f  %12.0f %12.0f %10.0f  %6.2f\n", elapsed,
               double(figures[0][0]) / span, double(figures[0][1]) / span, double(figures[0][2]) / span,
               double(figures[1][0]) / span, double(figures[1][1]) / span, double(figures[1][2]) / span,
               load_average());
        fflush(stdout);
        last = now;
    }
    shared->stop = true;
    for (pid_t k : kids)
        waitpid(k, nullptr, 0);
    kill(authd, SIGTERM);
    waitpid(authd, nullptr, 0);
    const Tally &f = shared->user[0], &other = shared->user[1];
    printf("summary flooder ok=%ld refused=%ld failed=%ld other ok=%ld refused=%ld failed=%ld after=%ld\n",
           f.ok.load(), f.refused.load(), f.failed.load(), other.ok.load(), other.refused.load(),
           other.failed.load(), mark < 0 ? 0 : other.ok - mark);
    return 0;
}
