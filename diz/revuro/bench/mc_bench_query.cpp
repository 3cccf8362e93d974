// mc_bench query: round trips per second of one query of one attribute of one resource
// (mc_query_p_handle_bp_1 to a canned responder on the local socket) beside one
// synchronous GET of one scalar through libnetsnmp (to snmpd on 127.0.0.1), at 1 and 8
// client threads, each with a session of its own made before the timing. A round of a
// side starts its threads, lets them run untimed for a warm-up, then counts the calls
// that complete in the timed window while every thread keeps going, so that neither the
// start nor the end of the threads falls inside it.
#include "mc_bench_query.h"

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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zt_bench.h>
#include <zt_harness.h>

#include "mc_query_side.h"
#include "mc_responder.h"
#include "mc_snmp_side.h"

namespace mcbench {
namespace {

using Clock = std::chrono::steady_clock;

struct alignas(64) Counter {
    std::atomic<long> done{0}, failed{0};
};

// The node: cluster IW, the unix mechanism the only one configured (the responder's
// libtrust reads the same file).
void node_setup()
{
    for (const char *d : {"/var/zt", "/var/zt/cfg", "/var/zt/IW", "/var/zt/IW/cfg"})
        mkdir(d, 0755);
    std::ofstream("/var/zt/cfg/current_cluster") << "IW\n";
    std::ofstream("/var/zt/IW/cfg/nodedef.cfg") << "1 node1 node1 0123456789abcdef IW\n";
    std::ofstream("/var/zt/cfg/ztsec.cfg") << "1 unix 0x00000001 /usr/sbin/kestiv/lib/mpm/unixmech.so i\n";
    setenv("ZT_SEC_CONFIG", "/var/zt/cfg/ztsec.cfg", 1);
}

// Calls per second of the clients together in the timed window of one round.
template <class Client>
double measure(std::vector<std::unique_ptr<Client>> &clients, double seconds, long *failures)
{
    std::vector<Counter> counts(clients.size());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i)
        threads.emplace_back([&, i] {
            Client &c = *clients[i];
            Counter &n = counts[i];
            while (!stop.load(std::memory_order_relaxed))
                (c.call() ? n.done : n.failed).fetch_add(1, std::memory_order_relaxed);
        });
    auto done = [&] {
        long s = 0;
        for (const Counter &c : counts)
            s += c.done.load(std::memory_order_relaxed);
        return s;
    };
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.2, seconds)));
    const long before = done();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long after = done();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (std::thread &t : threads)
        t.join();
    for (const Counter &c : counts)
        *failures += c.failed.load();
    return double(after - before) / elapsed;
}

// n clients of a side, each with its session and a first call that gave the answer.
template <class Client, class... Args>
bool make_clients(std::vector<std::unique_ptr<Client>> &out, int n, const char *side, Args... args)
{
    for (int i = 0; i < n; ++i) {
        out.push_back(std::make_unique<Client>(args...));
        if (!out.back()->ok() || !out.back()->call()) {
            fprintf(stderr, "mc_bench: %s client %d has no session or a wrong first answer\n", side, i + 1);
            return false;
        }
    }
    return true;
}

void stop_child(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

} // namespace

int query_bench(int rounds, double seconds)
{
    zt::require_harness("the node's /var/zt (the DIZ socket and the security configuration)");
    if (geteuid() != 0) {
        fprintf(stderr, "mc_bench query: run it as root on a harnessed node (README)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/mc_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("mc_bench: mkdtemp");
        return 1;
    }
    node_setup();
    const pid_t responder = start_responder("IW");
    int port = 0;
    const pid_t agent = responder > 0 ? start_agent(dir, &port) : -1;
    int rc = responder > 0 && agent > 0 ? 0 : 1;
    if (rc == 0) {
        printf("one query of one attribute of one resource through libmonclient (mc_query_p_handle_bp_1:\n"
               "a UNIX-domain stream to a responder that sends a fixed answer) beside one synchronous GET\n"
               "of one scalar through libnetsnmp (SNMPv2c over UDP to snmpd on 127.0.0.1, sysName.0 from\n"
               "the agent's own tree); each client thread its own session; round trips per second,\n"
               "%.1f s per round of a side after an untimed warm-up\n",
               seconds);
        zt::bench::print_header("libmonclient", "net-snmp", rounds);
    }
    long failures[2] = {0, 0};
    for (int clients : {1, 8}) {
        if (rc != 0)
            break;
        std::vector<std::unique_ptr<DizClient>> ours;
        std::vector<std::unique_ptr<SnmpClient>> theirs;
        if (!make_clients(ours, clients, "libmonclient") || !make_clients(theirs, clients, "net-snmp", port)) {
            rc = 1;
            break;
        }
        const zt::bench::Pair p = zt::bench::alternate(
            [&](int side, double s) {
                return side == 0 ? measure(ours, s, &failures[0]) : measure(theirs, s, &failures[1]);
            },
            rounds, seconds);
        char name[32];
        snprintf(name, sizeof name, "%d client%s", clients, clients == 1 ? "" : "s");
        zt::bench::print_row(name, p, "round trips/s");
    }
    if (rc == 0) {
        printf("failed calls: libmonclient %ld, net-snmp %ld\n", failures[0], failures[1]);
        zt::bench::print_footer();
        if (failures[0] != 0 || failures[1] != 0)
            rc = 1;
    }
    stop_child(agent);
    stop_child(responder);
    // A failed run keeps the agent's configuration and log.
    const std::string rm = std::string("rm -rf ") + dir;
    if (rc != 0)
        fprintf(stderr, "mc_bench: the agent's files are kept in %s\n", dir);
    else if (system(rm.c_str()) != 0)
        fprintf(stderr, "mc_bench: could not remove %s\n", dir);
    return rc;
}

} // namespace mcbench
