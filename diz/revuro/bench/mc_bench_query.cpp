// mc_bench query: round trips per second of one query of one attribute of one resource
// through libmonclient (mc_query_p_handle_bp_1 on the local socket) beside one
// synchronous GET of one scalar through libnetsnmp (UDP on 127.0.0.1), at 1 and 8 client
// threads, each with a session of its own made before the timing. Four rows a client
// count:
//   each client against a canned responder of its own protocol (one poll loop, a fixed
//     answer patched per request), like with like, with each side's floor, its own bytes
//     written and read by the calling thread (mc_floor);
//   each client against the real daemon: net-snmp's against Debian's snmpd, ours against
//     resmond routing the query to testrm (run under tools/run's master, which resmond
//     needs: tools/run -- mc_bench query; else the row says it was not measured);
// and, for reference only, the unlike pair of ours against the canned responder over
// net-snmp's against snmpd. A round measures every side once, the order rotating from
// round to round; a side's round starts its threads, lets them run untimed for a warm-up,
// then counts the calls that complete in the timed window while every thread keeps
// going, so that neither the start nor the end of the threads falls inside it.
#include "mc_bench_query.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <zt_bench.h>
#include <zt_harness.h>

#include "mc_bench_loop.h"
#include "mc_floor.h"
#include "mc_query_side.h"
#include "mc_resmond_side.h"
#include "mc_responder.h"
#include "mc_snmp_responder.h"
#include "mc_snmp_side.h"

namespace mcbench {
namespace {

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
    // Under tools/run's master the node is set up as tools/run --resmond sets it up, and
    // resmond with testrm is the fourth side; the canned responder and resmond take turns
    // at the client socket's name while each side's sessions start.
    const bool real = master_runs();
    if (!real)
        node_setup();
    const pid_t responder = start_responder("IW");
    zt_resource_handle_t handle{};
    const bool daemons = responder > 0 && (!real || (park_socket("canned") && start_resmond_with_testrm(&handle) &&
                                                     park_socket("resmond") && unpark_socket("canned")));
    int agent_port = 0, canned_port = 0;
    const pid_t agent = daemons ? start_agent(dir, &agent_port) : -1;
    const pid_t canned = agent > 0 ? start_snmp_responder(&canned_port) : -1;
    int rc = daemons && agent > 0 && canned > 0 ? 0 : 1;
    if (rc == 0) {
        printf("one query of one attribute of one resource through libmonclient (mc_query_p_handle_bp_1 over the\n"
               "local UNIX-domain stream; its reader and writer threads, the caller writing a command nothing is\n"
               "queued ahead of) beside one synchronous GET of one scalar through libnetsnmp (SNMPv2c over UDP on\n"
               "127.0.0.1, sysName.0); each client thread its own session; round trips per second, %.1f s per\n"
               "round of a side after an untimed warm-up; %d rounds, every side once a round, the order rotating\n"
               "load average %s; processors this run may use: %d (of %ld)\n",
               seconds, rounds, zt::bench::load_average().c_str(), allowed_processors(), sysconf(_SC_NPROCESSORS_ONLN));
    }
    long failures = 0;
    for (int clients : {1, 8}) {
        if (rc != 0)
            break;
        std::vector<std::unique_ptr<DizClient>> ours, ours_real;
        std::vector<std::unique_ptr<SnmpClient>> theirs_canned, theirs_agent;
        std::vector<std::unique_ptr<DizFloor>> our_floor;
        std::vector<std::unique_ptr<SnmpFloor>> their_floor;
        if (!make_clients(ours, clients, "libmonclient") ||
            !make_clients(theirs_canned, clients, "net-snmp (canned responder)", canned_port) ||
            !make_clients(theirs_agent, clients, "net-snmp (snmpd)", agent_port) ||
            !make_clients(our_floor, clients, "DIZ floor") ||
            !make_clients(their_floor, clients, "SNMP floor", canned_port) ||
            (real && (!park_socket("canned") || !unpark_socket("resmond") ||
                      !make_clients(ours_real, clients, "libmonclient (resmond)", handle, kTestrmAttr, kTestrmResource) ||
                      !park_socket("resmond") || !unpark_socket("canned")))) {
            rc = 1;
            break;
        }
        auto just = [](pid_t p) { return [p] { return std::vector<pid_t>{p}; }; };
        std::vector<QuerySide> sides = {
            {"ours", measurer(ours, &failures, just(responder)), {}},
            {"net-snmp, canned", measurer(theirs_canned, &failures, just(canned)), {}},
            {"net-snmp, snmpd", measurer(theirs_agent, &failures, just(agent)), {}},
            {"DIZ floor", measurer(our_floor, &failures, just(responder)), {}},
            {"SNMP floor", measurer(their_floor, &failures, just(canned)), {}},
        };
        if (real)
            sides.push_back({"ours, resmond", measurer(ours_real, &failures, [] {
                                 std::vector<pid_t> p = pids_of("/usr/sbin/kestiv/bin/resmond"),
                                                    rm = pids_of("/usr/lib/zt-test/testrm");
                                 p.insert(p.end(), rm.begin(), rm.end());
                                 return p;
                             }), {}});
        std::vector<double> loads;
        run_rounds(sides, rounds, seconds, &loads);
        const double ours_m = median(sides[0]);
        printf("\n%d client%s                                                          min/median/max\n", clients,
               clients == 1 ? " " : "s");
        printf(" against canned responders, like with like (one poll loop each, a fixed answer patched per request)\n");
        print_query_side(sides[0], "libmonclient -> canned DIZ responder");
        print_query_side(sides[1], "libnetsnmp -> canned SNMP responder");
        printf("  %-54s %26.2f  (above 1 ours is faster)\n", "ratio of the medians", ours_m / median(sides[1]));
        print_query_side(sides[3], "floor: our 104 bytes, written and read by the caller");
        print_query_side(sides[4], "floor: net-snmp's 42 bytes, written and read by the caller");
        printf("  %-54s %26.2f / %.2f\n", "each library's share of its floor (ours / net-snmp's)",
               ours_m / median(sides[3]), median(sides[1]) / median(sides[4]));
        printf(" against the real daemons (a query routed by resmond to testrm, a GET answered by snmpd)\n");
        if (real)
            print_query_side(sides[5], "libmonclient -> resmond -> testrm");
        else
            printf("  %-54s %26s\n", "libmonclient -> resmond -> testrm", "not measured (no master: tools/run --)");
        print_query_side(sides[2], "libnetsnmp -> Debian's snmpd (its tree, TCP wrappers)");
        if (real)
            printf("  %-54s %26.2f  (above 1 ours is faster)\n", "ratio of the medians",
                   median(sides[5]) / median(sides[2]));
        printf(" unlike work, for reference only: ours against the canned DIZ responder over\n");
        printf("  %-54s %26.2f\n", "net-snmp's against snmpd (a real agent's lookup)", ours_m / median(sides[2]));
        print_loads(loads);
        fflush(stdout);
    }
    stop_child(canned);
    stop_child(agent);
    if (real && daemons) {
        park_socket("canned");
        unpark_socket("resmond");
        stop_resmond();
    }
    stop_child(responder);
    return finish_run(rc, failures, dir, "mc_bench");
}

} // namespace mcbench
