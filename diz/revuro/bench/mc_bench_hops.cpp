// mc_bench hops: what one query through the real daemons costs each hop, counted rather
// than timed. One client thread of this process queries testrm's resource through
// resmond N times one after another (after a warm-up); twice: first bare, the context
// switches of every thread of the three processes read from /proc before and after (a
// switch is a thread that blocked or was put off: the path's hand-offs), then under
// strace -f -c attached to each process, its system calls a query. Run it on two
// processors (taskset) for the path without polling: the gate admits no poller there.
#include "mc_bench_hops.h"

#include <ctype.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <zt_harness.h>

#include "mc_bench_loop.h"
#include "mc_query_side.h"
#include "mc_resmond_side.h"

namespace mcbench {
namespace {

struct ThreadCount {
    std::string comm, wchan;
    unsigned long switches = 0, put_off = 0; // every switch; those the thread did not ask for
};

std::string first_line(const std::string &path)
{
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

// Every thread of the process: its name, where it sleeps, its switches so far.
std::map<int, ThreadCount> threads_of(pid_t pid)
{
    std::map<int, ThreadCount> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        const std::string t = dir + "/" + e->d_name;
        ThreadCount c;
        c.comm = first_line(t + "/comm");
        c.wchan = first_line(t + "/wchan");
        std::ifstream st(t + "/status");
        std::string line;
        unsigned long v = 0;
        while (std::getline(st, line))
            if (sscanf(line.c_str(), "voluntary_ctxt_switches: %lu", &v) == 1) {
                c.switches += v;
            } else if (sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %lu", &v) == 1) {
                c.switches += v;
                c.put_off += v;
            }
        out[atoi(e->d_name)] = c;
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

pid_t start_strace(pid_t pid, const std::string &out)
{
    const pid_t child = fork();
    if (child == 0) {
        const std::string p = std::to_string(pid);
        execlp("strace", "strace", "-f", "-c", "-q", "-o", out.c_str(), "-p", p.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

bool run_queries(DizClient &c, long n)
{
    for (long i = 0; i < n; ++i)
        if (!c.call())
            return false;
    return true;
}

// strace -c's table, each count divided by the queries; the total last.
void print_calls(const char *who, const std::string &file, long queries)
{
    std::ifstream f(file);
    std::string line;
    std::vector<std::pair<std::string, double>> rows;
    double total = 0;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        double pct, secs;
        long usecs, calls;
        std::string name;
        if (!(s >> pct >> secs >> usecs >> calls))
            continue;
        std::vector<std::string> words;
        for (std::string w; s >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        name = words.back();
        if (name == "total")
            total = double(calls) / double(queries);
        else if (double(calls) / double(queries) >= 0.05)
            rows.push_back({name, double(calls) / double(queries)});
    }
    printf("  %-10s %6.2f system calls a query:", who, total);
    for (const auto &[name, per] : rows)
        printf(" %s %.2f", name.c_str(), per);
    printf("\n");
}

} // namespace

int hops_bench(long queries)
{
    zt::require_harness("the node's DIZ daemon and its manager");
    if (geteuid() != 0 || !master_runs()) {
        fprintf(stderr, "mc_bench hops: run it as root under tools/run's master (README)\n");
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
        if (client.ok() && resmond.size() == 1 && testrm.size() == 1 && run_queries(client, queries / 10 + 100)) {
            const std::vector<std::pair<const char *, pid_t>> procs = {
                {"client", getpid()}, {"resmond", resmond[0]}, {"testrm", testrm[0]}};
            printf("one query by handle of one attribute through resmond to testrm, %ld queries one after another;\n"
                   "processors this run may use: %d; load average %s\n",
                   queries, allowed_processors(), zt::bench::load_average().c_str());
            std::vector<std::map<int, ThreadCount>> before;
            for (const auto &p : procs)
                before.push_back(threads_of(p.second));
            const bool good = run_queries(client, queries);
            printf("context switches a query, each thread (where it sleeps after the run; in brackets those it was\n"
                   "put off, not blocked):\n");
            for (size_t i = 0; good && i < procs.size(); ++i) {
                const auto after = threads_of(procs[i].second);
                double sum = 0, sum_off = 0;
                std::string each;
                for (const auto &[tid, c] : after) {
                    const auto b = before[i].find(tid);
                    const bool old = b != before[i].end();
                    const double per = double(c.switches - (old ? b->second.switches : 0)) / double(queries),
                                 off = double(c.put_off - (old ? b->second.put_off : 0)) / double(queries);
                    sum += per;
                    sum_off += off;
                    if (per >= 0.01) {
                        char buf[200];
                        snprintf(buf, sizeof buf, " %s%s/%s %.2f (%.2f)", tid == gettid() ? "caller:" : "",
                                 c.comm.c_str(), c.wchan.c_str(), per, off);
                        each += buf;
                    }
                }
                printf("  %-10s %6.2f (%.2f):%s\n", procs[i].first, sum, sum_off, each.c_str());
            }
            // The system calls: strace on each process, this one too (a child may trace it).
            prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
            char dir[] = "/tmp/mc_hops.XXXXXX";
            std::vector<pid_t> tracers;
            if (good && mkdtemp(dir) != nullptr) {
                for (const auto &p : procs)
                    tracers.push_back(start_strace(p.second, std::string(dir) + "/" + p.first));
                sleep(2); // attached to every thread
                const bool traced = run_queries(client, queries);
                for (pid_t t : tracers)
                    kill(t, SIGINT);
                for (pid_t t : tracers)
                    waitpid(t, nullptr, 0);
                printf("system calls a query (strace -f -c on each process):\n");
                for (const auto &p : procs)
                    print_calls(p.first, std::string(dir) + "/" + p.first, queries);
                for (const auto &p : procs)
                    unlink((std::string(dir) + "/" + p.first).c_str());
                rmdir(dir);
                rc = traced ? 0 : 1;
            }
        } else {
            fprintf(stderr, "mc_bench hops: no session, no single resmond and testrm, or a query failed\n");
        }
    }
    stop_resmond();
    return rc;
}

} // namespace mcbench
