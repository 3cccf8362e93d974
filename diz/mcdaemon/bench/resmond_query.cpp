// resmond_bench query: the DIZ daemon against net-snmp's agent, each real, on a harnessed
// node under tools/run's master (the sides are mc_bench's, diz/revuro/bench):
//   ours: one mc_query_p_handle_bp_1 of the persistent attribute Name of one resource by
//     its handle through libmonclient over the local socket to resmond, which routes it
//     to testrm (the test database's manager on the resource manager library, started by
//     resmond) and gives testrm's answer back;
//   theirs: one synchronous SNMPv2c GET of sysName.0 through libnetsnmp over UDP on
//     127.0.0.1, answered by Debian's snmpd -f;
//   the floor: libmonclient's same query answered by mc_bench's canned responder (one
//     poll loop, a fixed answer patched per request): the client's own cost, which no
//     daemon can go below.
// 1 and 8 client threads, each with its own session made before the timing; every side
// once a round, the first side rotating.
#include "resmond_query.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <zt_bench.h>
#include <zt_harness.h>

#include "mc_bench_loop.h"
#include "mc_query_side.h"
#include "mc_resmond_side.h"
#include "mc_responder.h"
#include "mc_snmp_side.h"

int resmond_query(int rounds, double seconds)
{
    using namespace mcbench;
    zt::require_harness("the node's /var/zt and its service controller master");
    if (geteuid() != 0 || !master_runs()) {
        fprintf(stderr, "resmond_bench query: run it as root under tools/run's master "
                        "(tools/run -- resmond_bench query; docs/resmond.md)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/resmond_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("resmond_bench: mkdtemp");
        return 1;
    }
    // The canned responder takes the client socket's name first and steps aside for
    // resmond; each side's clients start while its listener holds the name.
    zt_resource_handle_t handle{};
    const pid_t canned = start_responder("IW");
    bool up = canned > 0 && park_socket("canned");
    up = up && start_resmond_with_testrm(&handle) && park_socket("resmond");
    int agent_port = 0;
    const pid_t agent = up ? start_agent(dir, &agent_port) : -1;
    int rc = up && agent > 0 ? 0 : 1;
    if (rc == 0)
        printf("one query by handle of one persistent attribute (Name) of one resource through libmonclient over the\n"
               "local UNIX-domain stream to resmond, routed to testrm and answered by it, beside one synchronous GET\n"
               "of sysName.0 through libnetsnmp (SNMPv2c, UDP on 127.0.0.1) answered by Debian's snmpd; the floor:\n"
               "libmonclient's query answered by mc_bench's canned responder; each client thread its own session;\n"
               "round trips per second, %.1f s per round of a side after an untimed warm-up; %d rounds, every side\n"
               "once a round, the order rotating\nload average %s\n",
               seconds, rounds, zt::bench::load_average().c_str());
    long failures = 0;
    for (int clients : {1, 8}) {
        if (rc != 0)
            break;
        std::vector<std::unique_ptr<DizClient>> ours, floor;
        std::vector<std::unique_ptr<SnmpClient>> theirs;
        if (!unpark_socket("resmond") ||
            !make_clients(ours, clients, "resmond_bench: libmonclient (resmond)", handle, kTestrmAttr,
                          kTestrmResource) ||
            !park_socket("resmond") || !unpark_socket("canned") ||
            !make_clients(floor, clients, "resmond_bench: libmonclient (canned responder)") ||
            !park_socket("canned") || !make_clients(theirs, clients, "resmond_bench: net-snmp (snmpd)", agent_port)) {
            rc = 1;
            break;
        }
        std::vector<QuerySide> sides = {
            {"resmond", measurer(ours, &failures), {}},
            {"snmpd", measurer(theirs, &failures), {}},
            {"floor", measurer(floor, &failures), {}},
        };
        std::vector<double> loads;
        run_rounds(sides, rounds, seconds, &loads);
        printf("\n%d client%s                                                          min/median/max\n", clients,
               clients == 1 ? " " : "s");
        print_query_side(sides[0], "libmonclient -> resmond -> testrm");
        print_query_side(sides[1], "libnetsnmp -> Debian's snmpd");
        printf("  %-54s %26.2f  (above 1 ours is faster)\n", "ratio of the medians", median(sides[0]) / median(sides[1]));
        print_query_side(sides[2], "floor: libmonclient -> canned DIZ responder");
        printf("  %-54s %26.2f\n", "resmond's share of the floor", median(sides[0]) / median(sides[2]));
        print_loads(loads);
        fflush(stdout);
    }
    stop_child(agent);
    if (up)
        unpark_socket("resmond");
    stop_resmond();
    stop_child(canned);
    return finish_run(rc, failures, dir, "resmond_bench");
}
