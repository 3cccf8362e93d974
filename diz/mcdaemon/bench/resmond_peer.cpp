// resmond_bench peer: the round trip of a command answered by another node's daemon
// beside the kernel's round trip of the same size between the same two nodes, run on node
// 1 of a management domain (resmond_bench_peer.sh sets it up under testhost/zt-cluster):
//   ours: one mc_enumerate_resources_bp_1 of TestClass from a management-domain session
//     of libmonclient: node 1's resmond sends it to node 2 through reliable messaging,
//     node 2's resmond asks testrm, which names each of its N resources, and the answer,
//     one record of N handles of 20 bytes, comes back the same way (over 4,024 bytes it
//     travels as several peer fragments); each answer is checked against the first;
//   the floor: ping -s SIZE (SIZE = 20 N) from node 1 to node 2, an ICMP echo of SIZE + 8
//     bytes each way answered by node 2's kernel (no process of node 2 wakes for it).
// Each round every side once, the first side alternating; a side's round is Q round trips
// paced one every INTERVAL ms on a fixed schedule (as ping paces its own), its figure the
// median of the Q.
#include "resmond_peer.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <mc_api.h>
#include <zt_bench.h>
#include <zt_harness.h>

extern char **environ;

namespace {

struct Options {
    int rounds = 5;
    int queries = 200;
    double interval_ms = 10;
    const char *peer = nullptr;
};

int usage()
{
    fprintf(stderr, "usage: resmond_bench peer --peer ADDRESS [--rounds N] [--queries Q] [--interval MS]\n");
    return 2;
}

// A management-domain session and the handles of TestClass that its first enumerate gave.
class PeerEnumerate {
public:
    PeerEnumerate()
    {
        const int rc = mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_DM_SCOPE, &session_);
        if (rc != 0) {
            fprintf(stderr, "resmond_bench peer: mc_start_session_2 (management scope) gave %d\n", rc);
            return;
        }
        started_ = true;
        call();
    }
    ~PeerEnumerate()
    {
        if (started_)
            mc_end_session_1(session_);
    }
    PeerEnumerate(const PeerEnumerate &) = delete;
    PeerEnumerate &operator=(const PeerEnumerate &) = delete;

    bool ok() const { return !handles_.empty(); }
    size_t count() const { return handles_.size(); }

    // One enumerate; true when its one record holds the first answer's handles.
    bool call()
    {
        mc_enumerate_rsp_t *r = nullptr;
        zt_uint32_t n = 0;
        const int rc = mc_enumerate_resources_bp_1(session_, &r, &n, const_cast<zt_char_t *>("TestClass"), nullptr);
        bool good = rc == 0 && n == 1 && r[0].mc_error.mc_errnum == 0 && r[0].mc_rsrc_handle_count > 0;
        if (good && handles_.empty())
            handles_.assign(r[0].mc_rsrc_handles, r[0].mc_rsrc_handles + r[0].mc_rsrc_handle_count);
        else if (good)
            good = r[0].mc_rsrc_handle_count == handles_.size() &&
                   memcmp(r[0].mc_rsrc_handles, handles_.data(), handles_.size() * sizeof handles_[0]) == 0;
        if (!good && !complained_) {
            complained_ = true;
            fprintf(stderr, "resmond_bench peer: an enumerate of TestClass gave %d, %u records, error %#x\n", rc, n,
                    rc == 0 && n > 0 ? unsigned(r[0].mc_error.mc_errnum) : 0u);
        }
        if (r != nullptr)
            mc_free_response_1(r);
        return good;
    }

private:
    mc_sess_hndl_t session_{};
    bool started_ = false, complained_ = false;
    std::vector<zt_resource_handle_t> handles_;
};

// Q calls of op on a fixed schedule, one every interval: each call's round trip, µs.
template <class Op>
std::vector<double> paced(int queries, double interval_ms, Op &&op, long *failures)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> out;
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    const long step = long(interval_ms * 1e6);
    for (int i = 0; i < queries; ++i) {
        const auto t0 = Clock::now();
        if (op())
            out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        else
            ++*failures;
        due.tv_nsec += step;
        while (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    return out;
}

// ping -n -c Q -i INTERVAL -s SIZE PEER: the round trips it prints ("time=0.123 ms"), µs;
// each echo not answered counts as a failure.
std::vector<double> ping(int queries, double interval_ms, size_t size, const char *peer, long *failures)
{
    std::vector<double> out;
    int fds[2];
    if (pipe(fds) != 0) {
        perror("resmond_bench peer: pipe");
        *failures += queries;
        return out;
    }
    const std::string count = std::to_string(queries), bytes = std::to_string(size);
    char interval[32];
    snprintf(interval, sizeof interval, "%.3f", interval_ms / 1000);
    const char *argv[] = {"ping", "-n", "-c", count.c_str(), "-i", interval, "-s", bytes.c_str(), peer, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ping", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        fprintf(stderr, "resmond_bench peer: ping: %s\n", strerror(rc));
        close(fds[0]);
        *failures += queries;
        return out;
    }
    FILE *f = fdopen(fds[0], "r");
    char line[512];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
        if (const char *t = strstr(line, " time="))
            out.push_back(atof(t + 6) * 1000);
    if (f != nullptr)
        fclose(f);
    int status = 0;
    waitpid(pid, &status, 0);
    *failures += queries - long(out.size());
    return out;
}

} // namespace

int resmond_peer(int argc, char **argv)
{
    using namespace zt::bench;
    Options o;
    for (int i = 0; i < argc; i += 2) {
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[i + 1];
        if (strcmp(argv[i], "--rounds") == 0)
            o.rounds = atoi(v);
        else if (strcmp(argv[i], "--queries") == 0)
            o.queries = atoi(v);
        else if (strcmp(argv[i], "--interval") == 0)
            o.interval_ms = atof(v);
        else if (strcmp(argv[i], "--peer") == 0)
            o.peer = v;
        else
            return usage();
    }
    if (o.peer == nullptr || o.rounds < 5 || o.queries < 1 || o.interval_ms < 1)
        return usage();
    zt::require_harness("a node of the management domain that resmond_bench_peer.sh sets up");
    PeerEnumerate q;
    if (!q.ok())
        return 1;
    const size_t size = q.count() * sizeof(zt_resource_handle_t);
    printf("an enumerate of TestClass from a management-domain session of libmonclient on node 1, through node 1's\n"
           "resmond and reliable messaging to node 2's resmond and testrm, answered by one record of %zu handles\n"
           "(%zu bytes) the same way back; beside ping -s %zu from node 1 to %s (an ICMP echo of %zu bytes each\n"
           "way, answered by node 2's kernel: the floor); %d of each a round, one every %.0f ms; a round's figure\n"
           "the median round trip; %d rounds, the first side alternating\nload average %s\n",
           q.count(), size, size, o.peer, size + 8, o.queries, o.interval_ms, o.rounds, load_average().c_str());
    fflush(stdout);
    long failures = 0, warm = 0;
    // Untimed: the first messages between the daemons, the neighbour entries of both sides.
    paced(10, o.interval_ms, [&] { return q.call(); }, &warm);
    ping(5, o.interval_ms, size, o.peer, &warm);
    Side ours{"resmond: enumerate, node 1 to node 2", {}, {}};
    Side floor{"ping -s " + std::to_string(size) + " (the floor)", {}, {}};
    Side loads{"load average (1 min) before each round", {}, {}};
    for (int r = 0; r < o.rounds; ++r) {
        loads.values.push_back(load_one());
        const int first = r % 2;
        for (int side : {first, 1 - first}) {
            if (side == 0)
                ours.values.push_back(
                    stats(paced(o.queries, o.interval_ms, [&] { return q.call(); }, &failures)).median);
            else
                floor.values.push_back(stats(ping(o.queries, o.interval_ms, size, o.peer, &failures)).median);
        }
    }
    const Side ratio{"ping / resmond, round by round", {}, per_round(floor, ours)};
    const Side over{"resmond - ping, round by round", {}, per_round(ours, floor, true)};
    printf("\n");
    print_heading(44);
    print_side(44, ours, "µs");
    print_side(44, floor, "µs");
    print_side(44, ratio, "(below 1 ours is slower)");
    print_side(44, over, "µs");
    print_side(44, loads, "");
    printf("failed calls: %ld (warm-up %ld)\nload average at the end %s\n", failures, warm, load_average().c_str());
    return failures == 0 ? 0 : 1;
}
