// rmf_bench query: a manager on the framework against one on the resource manager library
// alone and against net-snmp's agent, each real, on a harnessed node under tools/run's
// master:
//   framework: one mc_query_p_select_bp_1 of the persistent attribute Name of one resource
//     (Name == "W1") through libmonclient over the local socket to resmond, which fetches
//     the selected handle from rmftestd (the framework's test manager, serving Test.Widget
//     from its tables) and then its attribute, and gives the answer back;
//   library: the same query (Name == "Q1") of TestClass, answered by testrm (the test
//     manager written on the resource manager library's calls alone) under the same
//     resmond: the framework's floor, which it should come within 10 % of;
//   snmpd: one synchronous SNMPv2c GET of sysName.0 through libnetsnmp over UDP on
//     127.0.0.1, answered by Debian's snmpd -f (the DIZ daemon benchmark's side).
// 1 and 8 client threads, each with its own session made before the timing; every side
// once a round, the first side rotating.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cu_cluster.h>
#include <mc_api.h>
#include <zt_bench.h>
#include <zt_harness.h>

#include "mc_bench_loop.h"
#include "mc_resmond_side.h"
#include "mc_snmp_side.h"
#include "rmf_test_node.h"
#include "rmftestd_node.h"

namespace {

using namespace mcbench;

// A client of libmonclient with its own session to resmond, querying one attribute of the
// one resource a selection names.
class SelectClient {
public:
    SelectClient(const char *cls, const char *select, const char *value) : cls_(cls), select_(select), value_(value)
    {
        const int rc = mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &session_);
        if (rc != 0)
            fprintf(stderr, "rmf_bench: mc_start_session_2 gave %d\n", rc);
        ok_ = rc == 0;
    }
    ~SelectClient()
    {
        if (ok_)
            mc_end_session_1(session_);
    }
    SelectClient(const SelectClient &) = delete;
    SelectClient &operator=(const SelectClient &) = delete;
    bool ok() const { return ok_; }
    // One query; true when the one record holds the expected Name.
    bool call()
    {
        zt_char_t *names[] = {const_cast<zt_char_t *>("Name")};
        mc_query_rsp_t *r = nullptr;
        zt_uint32_t n = 0;
        const int rc = mc_query_p_select_bp_1(session_, &r, &n, const_cast<zt_char_t *>(cls_),
                                              const_cast<zt_char_t *>(select_), names, 1);
        const bool good = rc == 0 && n == 1 && r != nullptr && r->mc_error.mc_errnum == 0 && r->mc_attr_count == 1 &&
                          r->mc_attrs[0].mc_at_dtype == ZT_CHAR_PTR &&
                          strcmp(r->mc_attrs[0].mc_at_value.ptr_char, value_) == 0;
        if (r != nullptr)
            mc_free_response_1(r);
        return good;
    }

private:
    const char *cls_, *select_, *value_;
    mc_sess_hndl_t session_{};
    bool ok_ = false;
};

// testrm's staged definition (started with the daemon) in place.
bool copyTestrmDefinition()
{
    std::ifstream in("/usr/lib/zt-test/cdb/TestRM.mdef");
    if (!in) {
        fprintf(stderr, "rmf_bench: cannot read the staged TestRM.mdef (is the test stage mounted?)\n");
        return false;
    }
    const std::string to = rmftest::kDefinitions + "/TestRM.mdef";
    std::ofstream(to) << in.rdbuf();
    return chmod(to.c_str(), 0644) == 0;
}

// Q1 of TestClass defined on this node through testrm (a selection finds only this node's
// resources), once testrm answers.
// One resource of cls defined through libmonclient with attrs (NodeIDs this node's id
// when withNodes), tried again for up to 60 s while its manager starts.
bool defineResource(const char *cls, std::vector<mc_attribute_t> attrs, bool withNodes, const char *manager)
{
    zt_uint64_t me = 0;
    if (cu_get_node_id_1(&me) != 0)
        return false;
    zt_array_t ids{};
    ids.element_count = 1;
    ids.elements[0].val_uint64 = me;
    if (withNodes) {
        mc_attribute_t nodes{};
        nodes.mc_at_name = const_cast<zt_char_t *>("NodeIDs");
        nodes.mc_at_dtype = ZT_UINT64_ARRAY;
        nodes.mc_at_value.ptr_array = &ids;
        attrs.push_back(nodes);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        mc_sess_hndl_t s{};
        if (mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &s) == 0) {
            mc_define_rsrc_rsp_t *r = nullptr;
            const bool ok = mc_define_resource_bp_1(s, &r, const_cast<zt_char_t *>(cls), attrs.data(),
                                                    static_cast<zt_uint32_t>(attrs.size()), nullptr) == 0 &&
                            r != nullptr && r->mc_error.mc_errnum == 0;
            if (r != nullptr)
                mc_free_response_1(r);
            mc_end_session_1(s);
            if (ok)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    fprintf(stderr, "rmf_bench: %s did not define a %s within 60 s (resmond's log: /var/zt/IW/log/mc/default)\n",
            manager, cls);
    return false;
}

mc_attribute_t attribute(const char *name, const char *value)
{
    mc_attribute_t a{};
    a.mc_at_name = const_cast<zt_char_t *>(name);
    a.mc_at_dtype = ZT_CHAR_PTR;
    a.mc_at_value.ptr_char = const_cast<zt_char_t *>(value);
    return a;
}

// resmond with both managers: the class database of both test descriptions, the two
// definitions (started with the daemon), W1 defined through rmftestd and Q1 through
// testrm.
bool startManagers()
{
    for (const char *d : {"/usr/sbin/kestiv/cfg", "/usr/sbin/kestiv/cfg/rmdefs", "/var/zt", "/var/zt/cfg",
                          "/var/zt/IW", "/var/zt/IW/cfg"})
        mkdir(d, 0755);
    std::ifstream cluster("/var/zt/cfg/current_cluster");
    std::string name;
    if (cluster >> name && name != "IW") {
        fprintf(stderr, "rmf_bench: the node's cluster is %s; the class database goes to IW's\n", name.c_str());
        return false;
    }
    if (rmftest::assemble_cdb() != 0) {
        fprintf(stderr, "rmf_bench: the class database was not assembled (dizcdb, classdbgen)\n");
        return false;
    }
    if (!copyTestrmDefinition())
        return false;
    if (const std::string e = rmftest::writeDefinition("AutoStart,MkDirs", "/usr/lib/zt-test/rmftestd"); !e.empty()) {
        fprintf(stderr, "rmf_bench: %s\n", e.c_str());
        return false;
    }
    std::ofstream("/var/zt/cfg/testrm.resources") << "R1 5\n";
    chmod("/var/zt/cfg/testrm.resources", 0644);
    const std::string cmd = std::string(ZT_TOOLS_RUN) + " --resmond >/dev/null";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "rmf_bench: %s failed (run under tools/run, whose master it needs)\n", cmd.c_str());
        return false;
    }
    mc_attribute_t size = attribute("Size", nullptr);
    size.mc_at_dtype = ZT_INT32;
    size.mc_at_value.val_int32 = 2;
    return defineResource("Test.Widget", {attribute("Name", "W1"), size}, false, "rmftestd") &&
           defineResource("TestClass", {attribute("Name", "Q1")}, true, "testrm");
}

} // namespace

int query(int rounds, double seconds)
{
    zt::require_harness("the node's /var/zt and its service controller master");
    if (geteuid() != 0 || !master_runs()) {
        fprintf(stderr, "rmf_bench query: run it as root under tools/run's master "
                        "(tools/run -- rmf_bench query; docs/benchmarks.md)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/rmf_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("rmf_bench: mkdtemp");
        return 1;
    }
    const bool up = startManagers();
    int agent_port = 0;
    const pid_t agent = up ? start_agent(dir, &agent_port) : -1;
    int rc = up && agent > 0 ? 0 : 1;
    if (rc == 0)
        printf("one query by selection of one persistent attribute (Name) of one resource through libmonclient over\n"
               "the local UNIX-domain stream to resmond, which fetches the selected handle from the manager and then\n"
               "the attribute: rmftestd (the framework) beside testrm (the resource manager library alone, the\n"
               "framework's floor: at most 10 %% slower) under the same resmond, and one synchronous GET of sysName.0\n"
               "through libnetsnmp (SNMPv2c, UDP on 127.0.0.1) answered by Debian's snmpd; each client thread its\n"
               "own session; round trips per second, %.1f s per round of a side after an untimed warm-up; %d rounds,\n"
               "every side once a round, the order rotating\nload average %s\n",
               seconds, rounds, zt::bench::load_average().c_str());
    long failures = 0;
    for (int clients : {1, 8}) {
        if (rc != 0)
            break;
        std::vector<std::unique_ptr<SelectClient>> framework, library;
        std::vector<std::unique_ptr<SnmpClient>> theirs;
        if (!make_clients(framework, clients, "rmf_bench: rmftestd", "Test.Widget", "Name == \"W1\"", "W1") ||
            !make_clients(library, clients, "rmf_bench: testrm", "TestClass", "Name == \"Q1\"", "Q1") ||
            !make_clients(theirs, clients, "rmf_bench: net-snmp (snmpd)", agent_port)) {
            rc = 1;
            break;
        }
        std::vector<QuerySide> sides = {
            {"rmftestd", measurer(framework, &failures), {}},
            {"testrm", measurer(library, &failures), {}},
            {"snmpd", measurer(theirs, &failures), {}},
        };
        std::vector<double> loads;
        run_rounds(sides, rounds, seconds, &loads);
        printf("\n%d client%s                                                          min/median/max\n", clients,
               clients == 1 ? " " : "s");
        print_query_side(sides[0], "libmonclient -> resmond -> rmftestd (framework)");
        print_query_side(sides[1], "libmonclient -> resmond -> testrm (library alone)");
        print_query_side(sides[2], "libnetsnmp -> Debian's snmpd");
        printf("  %-54s %26.2f  (the floor: at least 0.91)\n", "framework / library, medians",
               median(sides[0]) / median(sides[1]));
        printf("  %-54s %26.2f  (above 1 ours is faster)\n", "framework / snmpd, medians",
               median(sides[0]) / median(sides[2]));
        print_loads(loads);
        fflush(stdout);
    }
    stop_child(agent);
    if (up)
        rmftest::control("exit");
    stop_resmond();
    return finish_run(rc, failures, dir, "rmf_bench");
}
