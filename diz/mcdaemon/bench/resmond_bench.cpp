// resmond_bench pools|tree|timers|session|query|observe|events|peer [--rounds N] [--seconds S]: the daemon's
// structures beside the standard ones doing the same work, and its sessions beside the
// bare connections under them, in alternating rounds (testhost/include/zt_bench.h):
// pools
//   - a pool element taken and given back beside malloc and free of the same size, with
//     64 elements held at once (a command's handles, a node's anchors);
//   - a block found by its index in an index control of 4096 blocks beside
//     std::unordered_map::find over the same keys;
//   - an index handed out and released (a block made and freed) beside an insert and
//     an erase in the map.
// tree
//   - 10^6 resource handles inserted into the search tree, each then found, each then
//     deleted, beside std::map with the same handle order (the utility library's);
//     handles in one random order for both sides.
// timers
//   - 10^4 timed actions scheduled (delays of 0.5 to 3600 s) and then all run, beside a
//     std::priority_queue of (due time, order) pushed and popped; the queue's timer is
//     the benchmark's own, at which no time passes (no system call), so both sides do
//     the queue's work alone. The delta list inserts in linear time by design.
// session (against the running daemon of the node: tools/run -- sh -c 'tools/run
// --resmond && resmond_bench session')
//   - libmonclient sessions started and ended (mc_start_session_2, mc_end_session_1: the
//     handshake, the node's security methods, unix by default) by 1 and by 8 clients at
//     once (threads), beside a connect and a close on clsrv by as many (the floor: the
//     daemon accepts, reads the end and closes, with no handshake).
// query (as root under tools/run's master: tools/run -- resmond_bench query; S default 1)
//   - a query by handle through resmond to testrm beside an SNMP GET answered by snmpd,
//     with the client's floor (resmond_query.cpp).
// relay (likewise; S default 1)
//   - the same query alone, one client, with resmond's and testrm's processor and switches
//     a query each round, resmond's process id first for a profiler (resmond_relay.cpp).
// observe
//   - the daemon's observation run over 10,000 Counter cells beside a loop that attaches
//     the segment, reads the same cells and detaches, in CPU time (resmond_observe.cpp).
// events (as root under tools/run's master: tools/run -- resmond_bench events)
//   - events per second from testrm's changes (a State by notification, a Quantity
//     through its cell) to libmonclient's callbacks with 1, 100 and 10,000 registrations,
//     beside the floor of reading as many records with readv (resmond_events.cpp).
// peer --peer ADDRESS [--queries Q] [--interval MS] (on node 1 of the management domain
// that resmond_bench_peer.sh sets up under zt-cluster)
//   - the round trip of an enumerate answered by node 2's daemon and testrm with about 10
//     KB of handles beside ping of the same size between the two nodes (resmond_peer.cpp).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <cu_rsrc_hndl.h>
#include <mc_api.h>

#include "resmond_index.h"
#include "resmond_events.h"
#include "resmond_observe.h"
#include "resmond_peer.h"
#include "resmond_pools.h"
#include "resmond_query.h"
#include "resmond_relay.h"
#include "resmond_sched.h"
#include "resmond_tree.h"
#include "zt_bench.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: resmond_bench pools|tree|timers|session|query|relay|observe|events [--rounds N] [--seconds S]\n"
                    "       resmond_bench peer --peer ADDRESS [--rounds N] [--queries Q] [--interval MS]\n");
    return 2;
}

// A small deterministic sequence of indexes.
struct Walk {
    uint32_t x = 12345;
    uint32_t next(uint32_t n)
    {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    }
};

void pools(int rounds, double seconds)
{
    using namespace zt::bench;
    print_header("resmond", "standard", rounds);

    const unsigned pool = RSM_POOL_RHCB;
    const size_t size = alloc_ctrl_table[pool].element_size;
    constexpr int kHeld = 64;
    void *ours[kHeld] = {}, *theirs[kHeld] = {};
    int turn = 0;
    Pair p = alternate_ops(
        [&] {
            const int i = turn++ % kHeld;
            if (ours[i] != nullptr)
                free_element(pool, ours[i]);
            ours[i] = alloc_element(pool);
        },
        [&] {
            const int i = turn++ % kHeld;
            free(theirs[i]);
            theirs[i] = malloc(size);
        },
        rounds, seconds);
    print_row("pool element / malloc (48 B)", p, "ops/s");

    constexpr uint32_t kBlocks = 4096;
    rsm_idxctrl *control = nullptr;
    std::unordered_map<uint32_t, void *> map;
    std::vector<char> blocks(kBlocks);
    for (uint32_t i = 0; i < kBlocks; ++i) {
        save_ptr_get_index(&control, &blocks[i]);
        map[i] = &blocks[i];
    }
    Walk a, b;
    uintptr_t sink = 0;
    p = alternate_ops([&] { sink += reinterpret_cast<uintptr_t>(rsm_index_lookup(control, a.next(kBlocks))); },
                      [&] { sink += reinterpret_cast<uintptr_t>(map.find(b.next(kBlocks))->second); }, rounds,
                      seconds);
    print_row("index lookup / unordered_map", p, "ops/s");

    char extra;
    uint32_t key = kBlocks;
    p = alternate_ops(
        [&] {
            const int i = save_ptr_get_index(&control, &extra);
            remove_ptr_for_index(&control, static_cast<uint32_t>(i));
        },
        [&] {
            map.emplace(key, &extra);
            map.erase(key);
        },
        rounds, seconds);
    print_row("index get+release / insert+erase", p, "ops/s");
    print_footer();
    if (sink == 1)
        puts("");
}

// Figures of the sides, one measurement per side and round, sides alternating first.
struct Phases {
    std::vector<double> ours[3], theirs[3];
};

void print_phases(const Phases &p, const char *const names[3], const char *unit)
{
    using namespace zt::bench;
    for (int i = 0; i < 3; ++i)
        print_row(names[i], {stats(p.ours[i]), stats(p.theirs[i])}, unit);
}

struct HandleLess {
    bool operator()(const zt_resource_handle_t *a, const zt_resource_handle_t *b) const
    {
        return cu_rsrc_hndl_cmp_1(a, b) < 0;
    }
};

void tree(int rounds)
{
    using namespace zt::bench;
    print_header("search tree", "std::map", rounds);
    constexpr uint32_t kHandles = 1000000;
    std::mt19937 rng(1);
    std::vector<zt_resource_handle_t> handles(kHandles);
    for (uint32_t i = 0; i < kHandles; ++i)
        handles[i] = {0xFFFF2000u | (i % 7), {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), i, 0}};
    std::vector<zt_resource_handle_t *> order(kHandles);
    for (uint32_t i = 0; i < kHandles; ++i)
        order[i] = &handles[i];
    std::shuffle(order.begin(), order.end(), rng);
    Phases p;
    size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int side : {r % 2, 1 - r % 2}) {
            if (side == 0) {
                rsm_tree t;
                rst_init(&t, RST_HANDLE);
                p.ours[0].push_back(kHandles / seconds([&] {
                    for (zt_resource_handle_t *h : order) {
                        void *o = h;
                        rst_insert(&t, &o);
                    }
                }));
                p.ours[1].push_back(kHandles / seconds([&] {
                    for (zt_resource_handle_t *h : order) {
                        void *o = h;
                        found += rst_find(&t, &o);
                    }
                }));
                p.ours[2].push_back(kHandles / seconds([&] {
                    for (zt_resource_handle_t *h : order) {
                        void *o = h;
                        rst_delete(&t, &o);
                    }
                }));
            } else {
                std::map<const zt_resource_handle_t *, zt_resource_handle_t *, HandleLess> m;
                p.theirs[0].push_back(kHandles / seconds([&] {
                    for (zt_resource_handle_t *h : order)
                        m.emplace(h, h);
                }));
                p.theirs[1].push_back(kHandles / seconds([&] {
                    for (zt_resource_handle_t *h : order)
                        found += m.find(h) != m.end();
                }));
                p.theirs[2].push_back(kHandles / seconds([&] {
                    for (zt_resource_handle_t *h : order)
                        m.erase(h);
                }));
            }
        }
    }
    static const char *const names[3] = {"insert 10^6 handles", "find", "delete"};
    print_phases(p, names, "ops/s");
    print_footer();
    if (found != 2 * static_cast<size_t>(rounds) * kHandles)
        puts("a handle was not found");
}

// A timer at which no time passes: stopping it gives back what it was armed with.
itimerval armed_with;
int still_timer(const itimerval *value, itimerval *old)
{
    if (old != nullptr)
        *old = armed_with;
    armed_with = *value;
    return 0;
}

size_t ran;
void action(uintptr_t, uintptr_t) { ++ran; }

void timers(int rounds)
{
    using namespace zt::bench;
    print_header("timed actions", "priority_queue", rounds);
    rsm_setitimer = still_timer;
    constexpr int kActions = 10000;
    std::mt19937 rng(2);
    std::vector<double> delays(kActions);
    for (double &d : delays)
        d = 0.5 * (1 + rng() % 7200);
    Phases p;
    for (int r = 0; r < rounds; ++r) {
        for (int side : {r % 2, 1 - r % 2}) {
            if (side == 0) {
                p.ours[0].push_back(kActions / seconds([&] {
                    for (double d : delays)
                        sched_action(action, 0, d);
                }));
                p.ours[1].push_back(kActions / seconds([&] {
                    while (work_queue != nullptr) {
                        armed_with = {};
                        sched_process_work_queue();
                    }
                }));
            } else {
                using Due = std::pair<double, int>;
                std::priority_queue<Due, std::vector<Due>, std::greater<Due>> q;
                p.theirs[0].push_back(kActions / seconds([&] {
                    int n = 0;
                    for (double d : delays)
                        q.emplace(d, n++);
                }));
                p.theirs[1].push_back(kActions / seconds([&] {
                    while (!q.empty()) {
                        action(0, 0);
                        q.pop();
                    }
                }));
            }
        }
    }
    for (int i = 0; i < 2; ++i)
        print_row(i == 0 ? "schedule 10^4 actions" : "run them all", {stats(p.ours[i]), stats(p.theirs[i])},
                  "ops/s");
    print_footer();
    if (ran != 2 * static_cast<size_t>(rounds) * kActions)
        puts("an action did not run");
}

// The node's client socket: /var/zt/<current cluster>/soc/mc/clsrv.
std::string clsrv_path()
{
    std::string cluster;
    if (FILE *f = fopen("/var/zt/cfg/current_cluster", "r")) {
        char line[128] = "";
        if (fgets(line, sizeof line, f) != nullptr)
            cluster.assign(line, strcspn(line, "\n"));
        fclose(f);
    }
    return "/var/zt/" + cluster + "/soc/mc/clsrv";
}

bool connect_close(const sockaddr_un &a)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Operations per second of `clients` threads each repeating op for about `secs`; a failed
// operation ends the run (failed set).
template <class Op>
double concurrent_rate(int clients, double secs, Op op, std::atomic<bool> &failed)
{
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (!op()) {
                    failed = true;
                    stop = true;
                    break;
                }
                done.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    stop = true;
    for (std::thread &t : threads)
        t.join();
    return double(done.load()) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int session(int rounds, double seconds)
{
    using namespace zt::bench;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const std::string path = clsrv_path();
    if (path.size() >= sizeof a.sun_path) {
        fprintf(stderr, "resmond_bench: %s: path too long\n", path.c_str());
        return 1;
    }
    strcpy(a.sun_path, path.c_str());
    // A daemon just started makes its socket once its start-up is done.
    for (int waited = 0; waited < 600 && !connect_close(a); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mc_sess_hndl_t h = 0;
    if (!connect_close(a) || mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &h) != 0) {
        fprintf(stderr, "resmond_bench: no session with the daemon on %s (tools/run --resmond starts it)\n",
                path.c_str());
        return 1;
    }
    mc_end_session_1(h);
    std::atomic<bool> failed{false};
    auto start_end = [] {
        mc_sess_hndl_t s = 0;
        if (mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &s) != 0)
            return false;
        return mc_end_session_1(s) == 0;
    };
    auto bare = [&a] { return connect_close(a); };
    print_header("sessions", "connect+close", rounds);
    for (int clients : {1, 8}) {
        const Pair p = alternate(
            [&](int side, double secs) {
                return side == 0 ? concurrent_rate(clients, secs, start_end, failed)
                                 : concurrent_rate(clients, secs, bare, failed);
            },
            rounds, seconds);
        print_row(clients == 1 ? "1 client, per second" : "8 clients, per second", p, "ops/s");
    }
    print_footer();
    if (failed) {
        fprintf(stderr, "resmond_bench: a session or a connection failed\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "peer") == 0)
        return resmond_peer(argc - 2, argv + 2);
    if (argc < 2 || (strcmp(argv[1], "pools") != 0 && strcmp(argv[1], "tree") != 0 && strcmp(argv[1], "timers") != 0 &&
                     strcmp(argv[1], "session") != 0 && strcmp(argv[1], "query") != 0 && strcmp(argv[1], "relay") != 0 &&
                     strcmp(argv[1], "observe") != 0 &&
                     strcmp(argv[1], "events") != 0))
        return usage();
    int rounds = 5;
    double seconds = strcmp(argv[1], "query") == 0 || strcmp(argv[1], "relay") == 0 ? 1 : 0.3;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atof(argv[i + 1]);
        else
            return usage();
    }
    if (rounds < 5 || seconds <= 0)
        return usage();
    if (strcmp(argv[1], "pools") == 0)
        pools(rounds, seconds);
    else if (strcmp(argv[1], "tree") == 0)
        tree(rounds);
    else if (strcmp(argv[1], "query") == 0)
        return resmond_query(rounds, seconds);
    else if (strcmp(argv[1], "relay") == 0)
        return resmond_relay(rounds, seconds);
    else if (strcmp(argv[1], "observe") == 0)
        return resmond_observe(rounds);
    else if (strcmp(argv[1], "events") == 0)
        return resmond_events(rounds);
    else if (strcmp(argv[1], "session") == 0)
        return session(rounds, seconds < 1 ? 1 : seconds);
    else
        timers(rounds);
    return 0;
}
