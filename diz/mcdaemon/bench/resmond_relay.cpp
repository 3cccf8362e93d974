// resmond_bench relay: what the daemon itself spends relaying one query, with no peer to
// compare: one client thread queries testrm's resource by handle through resmond, one
// query after another, for `seconds` a round; each round prints the rate and, a query,
// resmond's and testrm's processor (their threads' run time from /proc/PID/task/*/schedstat,
// in ns, so a short round is still exact) and context switches. resmond's process id is
// printed first, for a profiler to attach to it while the rounds run.
#include "resmond_relay.h"

#include <ctype.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <zt_bench.h>
#include <zt_harness.h>

#include "mc_bench_loop.h"
#include "mc_query_side.h"
#include "mc_resmond_side.h"

namespace {

// Run time of every thread of the process, ns.
double run_ns(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    double sum = 0;
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        FILE *f = fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
        unsigned long long ns = 0;
        if (f != nullptr && fscanf(f, "%llu", &ns) == 1)
            sum += double(ns);
        if (f != nullptr)
            fclose(f);
    }
    if (d != nullptr)
        closedir(d);
    return sum;
}

} // namespace

int resmond_relay(int rounds, double seconds)
{
    using namespace mcbench;
    zt::require_harness("the node's /var/zt and its service controller master");
    if (geteuid() != 0 || !master_runs()) {
        fprintf(stderr, "resmond_bench relay: run it as root under tools/run's master\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    zt_resource_handle_t handle{};
    if (!start_resmond_with_testrm(&handle))
        return 1;
    int rc = 1;
    {
        DizClient client(handle, kTestrmAttr, kTestrmResource);
        const std::vector<pid_t> resmond = pids_of("/usr/sbin/kestiv/bin/resmond"),
                                 testrm = pids_of("/usr/lib/zt-test/testrm");
        if (client.ok() && resmond.size() == 1 && testrm.size() == 1 && client.call()) {
            rc = 0;
            printf("resmond %d, testrm %d; one query by handle after another from one client thread, %.1f s a round;\n"
                   "processors this run may use: %d; load average %s\n",
                   int(resmond[0]), int(testrm[0]), seconds, allowed_processors(),
                   zt::bench::load_average().c_str());
            fflush(stdout);
            for (int r = 0; r < rounds && rc == 0; ++r) {
                const double cpu0 = run_ns(resmond[0]), tcpu0 = run_ns(testrm[0]), self0 = self_cpu_us();
                const double cs0 = procs_switches(resmond), tcs0 = procs_switches(testrm);
                const auto t0 = std::chrono::steady_clock::now();
                const auto end = t0 + std::chrono::duration<double>(seconds);
                long n = 0;
                while (std::chrono::steady_clock::now() < end) {
                    if (!client.call()) {
                        rc = 1;
                        break;
                    }
                    ++n;
                }
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                const double q = n > 0 ? double(n) : 1;
                printf("  round %d: %8.0f queries/s; a query: resmond %6.2f µs, %.2f switches; testrm %6.2f µs,"
                       " %.2f switches; client %6.2f µs\n",
                       r + 1, double(n) / elapsed, (run_ns(resmond[0]) - cpu0) / q / 1000,
                       (procs_switches(resmond) - cs0) / q, (run_ns(testrm[0]) - tcpu0) / q / 1000,
                       (procs_switches(testrm) - tcs0) / q, (self_cpu_us() - self0) / q);
                fflush(stdout);
            }
            if (rc != 0)
                fprintf(stderr, "resmond_bench relay: a query failed\n");
        } else {
            fprintf(stderr, "resmond_bench relay: no session, no single resmond and testrm, or a query failed\n");
        }
    }
    stop_resmond();
    return rc;
}
