// What publishing the routes costs: Hb_nct::end_update for 2049 nodes over 16 networks
// (12 IP, 4 not) beside the same breadth-first searches written with the Boost Graph
// Library, in one run. Each update of either side computes the route of every node
// twice over (IP networks, then all) from this node, fills the 2049 route records with
// the hop addresses, and copies the 106548 bytes into a shared segment under the same
// semaphore operations. The table side first moves one node out of an AMG and back
// (which voids its searches, as any change does); the library side builds its graphs
// from the table (and, in a third line, finds them already built). The sides alternate
// over the rounds; each figure is min/median/max of milliseconds per update.
//   tpsv_nct_bench [rounds]   (default 7)
// It runs in a private IPC namespace when it may make one, and names its segments by a
// file of its own under /tmp either way; nothing is left behind.
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_lookup.h>
#include <tpsv_nct.h>
#include <tpsv_state.h>

#include "tpsv_node_grid.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/visitors.hpp>

namespace {

constexpr int kNodes = TPSV_MAX_NODES, kNets = 16, kIpNets = 12, kMe = 0, kUpdates = 10;

double ms(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    std::vector<double> v;
    double median()
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::string text()
    {
        std::sort(v.begin(), v.end());
        char b[96];
        snprintf(b, sizeof b, "%9.3f %9.3f %9.3f", v.front(), v[v.size() / 2], v.back());
        return b;
    }
};

// Topologies: the AMG (a number, or -1 for none) of node n on network k.
struct Topology {
    const char *name;
    int (*group)(int n, int k);
};
const Topology kTopologies[] = {
    {"one AMG per network", [](int, int) { return 0; }},
    // Blocks of 32 nodes, shifted by 8 on each network: paths of up to 16 hops.
    {"blocks of 32 nodes", [](int n, int k) { return (n + 8 * k) / 32; }},
    // A chain of pairs, pair (n, n+1) on network n mod 16: paths of up to 2048 hops.
    {"a chain of pairs", [](int n, int k) {
         if (n % kNets == k)
             return n;
         if ((n + kNodes - 1) % kNodes % kNets == k)
             return (n + kNodes - 1) % kNodes;
         return -1;
     }},
};

Hb_aid amg_id(int group, int net)
{
    return group < 0 ? Hb_aid() : Hb_aid(htonl(0x0B000000u | static_cast<uint32_t>(group)), 0x28000000u | static_cast<uint32_t>(net));
}

// A segment and semaphore set of the publishing side's own, private to this process.
struct Publisher {
    int shm = shmget(IPC_PRIVATE, HB_ROUTE_SEGMENT_SIZE, IPC_CREAT | 0600);
    int sem = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    void *area = shmat(shm, nullptr, 0);
    Publisher()
    {
        unsigned short v[2] = {1, 0};
        semctl(sem, 0, SETALL, v);
    }
    ~Publisher()
    {
        shmdt(area);
        shmctl(shm, IPC_RMID, nullptr);
        semctl(sem, 0, IPC_RMID);
    }
    void publish(const std::vector<route_sequence> &routes)
    {
        sembuf take[2] = {{0, -1, SEM_UNDO}, {1, 1, SEM_UNDO}}, out = {0, 0, 0}, give[2] = {{0, 1, SEM_UNDO}, {1, -1, SEM_UNDO}};
        const timespec bound = {1, 0};
        semtimedop(sem, take, 2, &bound);
        semtimedop(sem, &out, 1, &bound);
        memcpy(area, routes.data(), HB_ROUTE_SEGMENT_SIZE);
        semop(sem, give, 2);
    }
};

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

// The library's side: a graph of nodes and AMGs per search kind, built from the table.
struct Library {
    Graph g[2];
    std::vector<int> amg_net[2]; // network of each AMG vertex (index - kNodes)
    std::vector<route_sequence> routes = std::vector<route_sequence>(kNodes);
    std::vector<size_t> pred[2];
    std::vector<unsigned> dist[2];
    uint32_t sequence = 0;

    void build(Hb_nct &t)
    {
        for (int s = 0; s < 2; ++s) {
            g[s] = Graph(kNodes);
            amg_net[s].clear();
            std::unordered_map<uint64_t, size_t> vertex; // AMG vertices by id
            const int limit = s == 0 ? kIpNets : kNets;
            for (int k = 0; k < limit; ++k) {
                for (int n = 0; n < kNodes; ++n) {
                    Hb_aid a;
                    t.node_adapter_number_to_amg(n, k, a);
                    if (!a.is_real())
                        continue;
                    const uint64_t key = uint64_t(a.amg_id.address) << 32 | a.amg_id.instance;
                    auto it = vertex.find(key);
                    if (it == vertex.end()) {
                        it = vertex.emplace(key, boost::add_vertex(g[s])).first;
                        amg_net[s].push_back(k);
                    }
                    boost::add_edge(static_cast<size_t>(n), it->second, g[s]);
                }
            }
        }
    }

    void search_and_publish(Publisher &p)
    {
        ++sequence;
        for (int s = 0; s < 2; ++s) {
            pred[s].assign(boost::num_vertices(g[s]), SIZE_MAX);
            dist[s].assign(boost::num_vertices(g[s]), 0);
            pred[s][kMe] = kMe;
            boost::breadth_first_search(
                g[s], boost::vertex(kMe, g[s]),
                boost::visitor(boost::make_bfs_visitor(
                    std::make_pair(boost::record_predecessors(pred[s].data(), boost::on_tree_edge()),
                                   boost::record_distances(dist[s].data(), boost::on_tree_edge())))));
        }
        for (int d = 0; d < kNodes; ++d) {
            route_sequence &r = routes[d];
            memset(&r, 0, sizeof r);
            if (d == kMe) {
                r = {sequence, 1, 0, {{HB_LOOPBACK_MARK}}};
                continue;
            }
            for (int s = 0; s < 2; ++s) {
                if (pred[s][d] == SIZE_MAX)
                    continue;
                const unsigned count = dist[s][d] / 2;
                r.sequence_number = sequence;
                r.nonip = static_cast<uint16_t>(s);
                r.length = count <= HB_ROUTE_HOPS ? static_cast<uint16_t>(count) : 0;
                int k = r.length - 1;
                for (size_t n = static_cast<size_t>(d); k >= 0; --k) {
                    const size_t amg = pred[s][n];
                    r.ip_option.address[k] = lookup_adapter_address(static_cast<int>(n), amg_net[s][amg - kNodes]);
                    n = pred[s][amg];
                }
                break;
            }
        }
        p.publish(routes);
    }
};

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 7;
    const bool private_ipc = unshare(CLONE_NEWIPC) == 0;
    char path[] = "/tmp/tpsv_nct_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        perror("mkstemp");
        return 1;
    }
    close(fd);
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", path);
    print_info_level = -1; // no log lines from the table
    my_node_number = kMe;
    tpsvgrid::make_networks(kNets, kNodes); // every node's record, for the hop addresses
    static int src_on[16];
    std::fill(std::begin(src_on), std::end(src_on), 1);
    node_bitmap all;
    clear_bitmap(all);
    for (int n = 0; n < kNodes; ++n)
        add_node_to_bitmap(n, all);

    double load[3] = {};
    printf("tpsv_nct_bench: %d nodes, %d networks (%d IP), %d rounds of %d updates, %s IPC namespace\n", kNodes,
           kNets, kIpNets, rounds, kUpdates, private_ipc ? "a private" : "the host's (private keys)");
    printf("milliseconds per update (min median max)\n");
    for (const Topology &topo : kTopologies) {
        Hb_nct t(all, kNets);
        t.set_max_ip_adapters(kIpNets);
        t.set_src_routing_enabled(src_on);
        t.start_update();
        for (int k = 0; k < kNets; ++k)
            for (int n = 0; n < kNodes; ++n)
                t.modify_node(n, amg_id(topo.group(n, k), k), k);
        t.end_update();
        Hb_aid moved;
        t.node_adapter_number_to_amg(5, 0, moved);
        Library lib;
        Publisher pub;
        lib.build(t);
        Figures ours, built, prebuilt;
        auto run_ours = [&] {
            ours.v.push_back(ms([&] {
                               for (int u = 0; u < kUpdates; ++u) {
                                   t.start_update();
                                   t.modify_node(5, Hb_aid(), 0);
                                   t.modify_node(5, moved, 0);
                                   t.end_update();
                               }
                           }) / kUpdates);
        };
        auto run_built = [&] {
            built.v.push_back(ms([&] {
                                 for (int u = 0; u < kUpdates; ++u) {
                                     lib.build(t);
                                     lib.search_and_publish(pub);
                                 }
                             }) / kUpdates);
        };
        auto run_prebuilt = [&] {
            prebuilt.v.push_back(ms([&] {
                                    for (int u = 0; u < kUpdates; ++u)
                                        lib.search_and_publish(pub);
                                }) / kUpdates);
        };
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                run_ours(), run_built(), run_prebuilt();
            } else {
                run_prebuilt(), run_built(), run_ours();
            }
        }
        // Both sides found the same hop counts.
        int differ = 0;
        for (int n = 0; n < kNodes; ++n) {
            const route_sequence &a = t.cached_route(n), &b = lib.routes[n];
            differ += (a.sequence_number != 0) != (b.sequence_number != 0) || a.length != b.length || a.nonip != b.nonip;
        }
        const double m = ours.median();
        printf("%-22s end_update (table)             %s\n", topo.name, ours.text().c_str());
        printf("%-22s library: build, search, copy   %s   (table/library median %.2f)\n", "", built.text().c_str(),
               m / built.median());
        printf("%-22s library: search, copy          %s   (table/library median %.2f)%s\n", "",
               prebuilt.text().c_str(), m / prebuilt.median(), differ ? "  ROUTES DIFFER" : "");
    }
    getloadavg(load, 3);
    printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    unlink(path);
    return 0;
}
