// Benchmark of host-based authentication through the local authd: 'acqc' and 'auth'
// round trips (credentials for root of this host, then their check) from 1, 8 and 32
// parallel clients, beside Debian munge's remunge encoding and decoding credentials with
// as many threads against a munged of its own, in one run, the two sides in alternating
// rounds (min/median/max of each, the ratio of the medians, the load average). Not the
// same cryptography: munge seals with a key shared by every host (HMAC and AES), authd
// with its host's RSA-1024 private key (and opens a session key sealed for the target),
// so authd does the heavier work for a stronger guarantee. Run it as root on a harnessed
// host with a private network (README): it starts both daemons itself.
//   hba_bench [rounds]   (at least 5)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <zt_bench.h>

#include "hba_local.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 1.0; // one round of one side
const std::string kWork = "/tmp/hba_bench";

pid_t spawn(const std::vector<std::string> &argv, const char *out = "/dev/null")
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Result {
    double rate = 0, mean_us = 0, p99_us = 0;
    long failures = 0;
};

Result run_authd(int clients, const std::string &host)
{
    std::atomic<bool> stop{false};
    std::atomic<long> failures{0};
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                const auto t0 = Clock::now();
                if (hbalocal::round_trip("root", host) != 0) {
                    ++failures;
                    continue;
                }
                lat[size_t(t)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop = true;
    for (std::thread &th : threads)
        th.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    Result r;
    r.failures = failures;
    if (all.empty())
        return r;
    std::sort(all.begin(), all.end());
    r.rate = double(all.size()) / elapsed;
    double sum = 0;
    for (double x : all)
        sum += x;
    r.mean_us = sum / double(all.size());
    r.p99_us = all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    return r;
}

double run_remunge(int threads, const std::string &socket)
{
    const std::string out = kWork + "/remunge.out";
    const pid_t pid = spawn({"remunge", "-q", "-d", "-S", socket, "-T", std::to_string(threads),
                             "-D", std::to_string(int(kSeconds))},
                            out.c_str());
    int status = 0;
    waitpid(pid, &status, 0);
    return atof(read_all(out).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 5;
    if (geteuid() != 0) {
        fprintf(stderr, "hba_bench: run it as root on a harnessed host (see README)\n");
        return 2;
    }
    mkdir(kWork.c_str(), 0700);
    system("mkdir -p /var/zt/cfg /var/zt/IW/soc /var/zt/IW/run");
    const std::string host = hbalocal::local_host();
    // A pool large enough for the clients from the start: the dispatcher would otherwise
    // grow it by one worker per wake-up during the first measurement.
    // Every round trip leaves a credential of root's in the replay cache for 300 s: room
    // for all of them in root's share (an eighth).
    std::ofstream(kWork + "/authd.cfg") << "MINTHREADS = 32\nMAXTHREADS = 32\nRQUEUESIZE = 256\n"
                                        << "HBA_KEYGEN_METHOD = RSA1024\nHBA_REPLAY_CACHE = 16777216\n";
    setenv("ZT_CAS_CONFIG", (kWork + "/authd.cfg").c_str(), 1);
    const pid_t authd = spawn({"/usr/sbin/kestiv/bin/authd", "-b"});
    if (!hbalocal::wait_for(hbalocal::kSocket)) {
        fprintf(stderr, "hba_bench: authd did not start\n");
        return 1;
    }
    if (!hbalocal::name_this_host(host, "hba_bench"))
        return 1;

    const std::string msock = kWork + "/munge.socket";
    system(("dd if=/dev/urandom of=" + kWork + "/munge.key bs=1024 count=1 2>/dev/null; chmod 0400 " +
            kWork + "/munge.key").c_str());
    const pid_t munged = spawn({"munged", "-F", "--force", "--socket=" + msock,
                                "--key-file=" + kWork + "/munge.key", "--pid-file=" + kWork + "/munged.pid",
                                "--log-file=" + kWork + "/munged.log", "--seed-file=" + kWork + "/munged.seed",
                                "--num-threads=32"});
    const bool have_munge = hbalocal::wait_for(msock.c_str());

    printf("'acqc'+'auth' round trips through authd (RSA-1024 host keys) beside munge's remunge -d\n"
           "(one key shared by the hosts), round trips per second, %.0f s per round of a side\n",
           kSeconds);
    zt::bench::print_header("authd", "remunge", rounds);
    for (int clients : {1, 8, 32}) {
        long failures = 0;
        double p99 = 0;
        const zt::bench::Pair p = zt::bench::alternate(
            [&](int side, double) {
                if (side == 1)
                    return have_munge ? run_remunge(clients, msock) : 0.0;
                const Result r = run_authd(clients, host);
                failures += r.failures;
                p99 = std::max(p99, r.p99_us);
                return r.rate;
            },
            rounds);
        char name[64];
        snprintf(name, sizeof name, "%d client%s", clients, clients == 1 ? "" : "s");
        zt::bench::print_row(name, p, "round trips/s");
        printf("%28s authd's worst p99 %.0f us, %ld failures\n", "", p99, failures);
    }
    zt::bench::print_footer();
    kill(authd, SIGINT);
    if (munged > 0)
        kill(munged, SIGTERM);
    waitpid(authd, nullptr, 0);
    waitpid(munged, nullptr, 0);
    return 0;
}
